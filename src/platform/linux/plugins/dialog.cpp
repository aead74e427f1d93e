// Native dialogs: the open and save panels and the message box. Each is
// modal to the calling window and answers when the user is done.
#include <memory>

#include "platform/linux/plugins/handlers.h"

namespace platform::plugins {

namespace {

// The result points into `args` or at the static empty object, so `args` must outlive it.
const app::Json& options_of(const app::Json& args) {
    static const app::Json empty = app::Json::object();
    if (!args.is_object()) return empty;
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : empty;
}

// Only a JSON true counts; a missing name, 1 or "true" reads as false.
bool flag_of(const app::Json& options, std::string_view name) {
    auto it = options.find(name);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-string value reads as empty text, which run_chooser treats as not given.
std::string text_of(const app::Json& options, std::string_view name) {
    auto it = options.find(name);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "pdf" matches report.PDF too: each ASCII letter becomes a bracket pair.
std::string case_free_pattern(std::string_view extension) {
    // "mp3" becomes "*.[mM][pP]3": digits and dots are copied as they are.
    std::string pattern = "*.";
    for (char c : extension) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
            pattern += '[';
            pattern += static_cast<char>(upper ? c - 'A' + 'a' : c);
            pattern += static_cast<char>(upper ? c : c - 'a' + 'A');
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // In brackets a wildcard character stands for itself, so "a*" becomes "*.[aA][*]".
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const app::Json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    // Malformed filters and extensions are skipped one by one, without failing the whole call.
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
        auto extensions = f.find("extensions");
        if (extensions != f.end() && extensions->is_array()) {
            for (const auto& e : *extensions) {
                if (e.is_string())
                    gtk_file_filter_add_pattern(filter, case_free_pattern(e.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

std::string path_of(GFile* file) {
    // Null for a file without a local path, which then reads as empty text; g_free accepts null.
    char* path = g_file_get_path(file);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// The dialog keeps the responder until it answers; a dialog destroyed
// without an answer still answers through the responder's own fallback.
struct Pending {
    app::Responder responder;
    bool multiple = false;
    bool save = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership of the Pending that run_chooser allocated, so it is freed on every branch
    // below.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Cancelling or closing the panel is no error: the caller gets null.
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->responder.answer_json(nullptr);
    } else if (pending->multiple) {
        // With `multiple` the answer is a list even when one file was chosen.
        app::Json paths = app::Json::array();
        GSList* files = gtk_file_chooser_get_files(chooser);
        for (GSList* f = files; f; f = f->next) {
            paths.push_back(path_of(G_FILE(f->data)));
            // The caller owns both the list and each file in it, so the files are released here
            // and the list after the loop.
            g_object_unref(f->data);
        }
        g_slist_free(files);
        pending->responder.answer_json(paths);
    } else {
        GFile* file = gtk_file_chooser_get_file(chooser);
        pending->responder.answer_json(file ? app::Json(path_of(file)) : app::Json());
        if (file) g_object_unref(file);
    }
    // Drops the reference from gtk_file_chooser_native_new. No window owns a native dialog, so
    // this reference kept it alive while the user was choosing.
    g_object_unref(dialog);
}

void run_chooser(PluginCall call, GtkFileChooserAction action, bool save) {
    // Refers into call.args, which stays valid because `call` is this function's own copy.
    const app::Json& options = options_of(call.args);
    const std::string title = text_of(options, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                               call.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // `multiple` is ignored for saving, so a save answers with a single path or null.
    auto* pending = new Pending{call.responder, !save && flag_of(options, "multiple"), save};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    const std::string default_path = text_of(options, "defaultPath");
    if (!default_path.empty()) {
        GFile* file = g_file_new_for_path(default_path.c_str());
        if (save) {
            // Only an absolute path chooses the folder. "/home/user/report.pdf" opens /home/user
            // with report.pdf as the name; plain "report.pdf" just fills in the name.
            if (default_path.front() == '/') {
                GFile* parent = g_file_get_parent(file);
                // Null when the path is the root, which has no parent.
                if (parent) {
                    gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
                    g_object_unref(parent);
                }
            }
            char* name = g_file_get_basename(file);
            if (name) gtk_file_chooser_set_current_name(chooser, name);
            g_free(name);
        } else if (default_path.front() == '/') {
            // For opening, the whole path is taken as the folder to start in; a relative one is
            // ignored.
            gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
        }
        g_object_unref(file);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    // Returns without waiting for the user; the answer is sent later from on_chooser_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void dialog_open(Host&, PluginCall call) {
    // Read before the call is moved into run_chooser, which takes its arguments along.
    const bool directory = flag_of(options_of(call.args), "directory");
    run_chooser(std::move(call),
                directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, false);
}

void dialog_save(Host&, PluginCall call) {
    run_chooser(std::move(call), GTK_FILE_CHOOSER_ACTION_SAVE, true);
}

void dialog_message(Host&, PluginCall call) {
    const std::string* message = text_arg(call.args, "message");
    // The message is required: without it the call fails and no box is shown. The title is
    // optional.
    if (!message)
        return (void)call.responder.fail("invalid args `message` for command message: expected a string");
    const std::string* title = text_arg(call.args, "title");
    // Markup is off: the text is shown as it is.
    GtkWidget* dialog =
        gtk_message_dialog_new(call.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message->c_str());
    if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // Owned by the dialog: when it goes with its window unanswered, the
    // responder's fallback answers.
    auto* pending = new Pending{call.responder};
    // Ties the Pending to the dialog's lifetime, so the response handler only borrows it and must
    // not delete it.
    g_object_set_data_full(G_OBJECT(dialog), "sw-pending", pending,
                           [](gpointer data) { delete static_cast<Pending*>(data); });
    // The response code is ignored: OK and closing the box both answer true.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         // Answer first: destroying the dialog can release its last reference, and
                         // `data` with it.
                         static_cast<Pending*>(data)->responder.answer_json(true);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

}  // namespace platform::plugins
