/*
 * Tests the qpdf runner mostly by putting small shell scripts in qpdf's place, which print back
 * the arguments, streams and descriptors they were given. A run writes its arguments to a private
 * file under TMPDIR, passes the program that file's name after an at sign, collects both output
 * streams and turns the exit status into a result or an error. The runner fixture points TMPDIR at
 * its own folder and fails a test that leaves anything there. The last tests create argument files
 * directly and look at their names, permissions and lifetime.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "pdf/qpdf.h"
#include "support/temp_dir.h"

using pdf::qpdf::ArgFile;
using pdf::qpdf::Qpdf;
using pdf::qpdf::QpdfOutput;
using testing_support::read_file;
using testing_support::write_file;

namespace {

TEST(QpdfBundled, FindsTheLinkedProgram) {
    auto qpdf = Qpdf::bundled(SW_BUILD_DIR);
    ASSERT_TRUE(qpdf);
    EXPECT_TRUE(qpdf->path().is_absolute());
    EXPECT_TRUE(qpdf->path().string().ends_with("/resources/linux/qpdf/bin/qpdf"));
    auto version = qpdf->run({"--version"});
    ASSERT_TRUE(version) << version.error().to_string();
    EXPECT_NE(version->stdout.find("qpdf version"), std::string::npos);
}

// The steps share the path bin/qpdf, so each entry is removed before the next takes its place.
// Links are judged by what they lead to, and nothing here gives the final target an execute bit:
// being a regular file is enough to be found.
TEST(QpdfBundled, OnlyARegularFileCounts) {
    testing_support::TempDir dir;
    auto bin = dir.path() / "resources" / "linux" / "qpdf" / "bin";
    std::filesystem::create_directories(bin);
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // nothing there

    std::filesystem::create_directory(bin / "qpdf");
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // a folder
    std::filesystem::remove(bin / "qpdf");

    std::filesystem::create_symlink(dir.path() / "nowhere", bin / "qpdf");
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // a dangling link
    std::filesystem::remove(bin / "qpdf");

    write_file(dir.path() / "real", "#!/bin/sh\n");
    std::filesystem::create_symlink(dir.path() / "real", bin / "qpdf");
    EXPECT_TRUE(Qpdf::bundled(dir.path()));  // a link to a regular file
}

// Each test gets a fresh TMPDIR; after every run no argument file may be
// left in it.
class QpdfRunner : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(tmp_); }
    // TearDown runs before the members are destroyed, so the folder still exists and can be
    // listed. ADD_FAILURE does not stop the loop, so every leftover is reported.
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(tmp_))
            ADD_FAILURE() << "left behind: " << entry.path();
    }

    // A fake qpdf: a shell script with this body.
    Qpdf fake(const std::string& body, std::chrono::milliseconds limit = Qpdf::kDefaultLimit) {
        // The counter gives names such as fake-1 and fake-2, so a later script in the same test
        // does not overwrite an earlier one. Scripts sit beside tmp_, not in it, or TearDown would
        // report them.
        auto program = dir_ / ("fake-" + std::to_string(++fakes_));
        write_file(program, "#!/bin/sh\n" + body);
        // Without the execute bit the system would refuse to start the script.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return Qpdf(program, limit);
    }

    // The order of these members matters: tmp_ is built from dir_, and tmpdir_ from tmp_.
    testing_support::TempDir dir_;
    std::filesystem::path tmp_ = dir_ / "tmp";
    testing_support::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    int fakes_ = 0;
};

TEST_F(QpdfRunner, ExitStatusDecidesTheResult) {
    // Status 0 is a success and 3 a success with warnings; 1, 2 and death by a signal are errors.
    // Error text from the script is trimmed, so "  bad" with its newline ends up as "bad", and a
    // silent failure leaves nothing after the colon.
    struct Case {
        std::string body;
        bool ok;
        bool warnings;
        std::string message;
    } cases[] = {
        {"echo out; echo err >&2; exit 0", true, false, ""},
        {"echo out; echo err >&2; exit 3", true, true, ""},
        {"printf '  bad\\n' >&2; exit 2", false, false, "外部ツールエラー：qpdfが失敗しました (code 2): bad"},
        {"exit 1", false, false, "外部ツールエラー：qpdfが失敗しました (code 1): "},
        {"echo gone >&2; kill -9 $$", false, false,
         "外部ツールエラー：qpdfが失敗しました (code signal 9): gone"},
    };
    for (const auto& c : cases) {
        auto out = fake(c.body).run({"--check", "x.pdf"});
        ASSERT_EQ(out.ok(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(out->stdout, "out\n");
            // Standard error is kept on success too, where it would carry the warnings.
            EXPECT_EQ(out->stderr, "err\n");
            EXPECT_EQ(out->warnings, c.warnings) << c.body;
        } else {
            EXPECT_EQ(out.error().code(), "sidecar");
            EXPECT_EQ(out.error().message_key(), "native.error.sidecar");
            EXPECT_EQ(out.error().to_string(), c.message);
        }
    }
}

TEST_F(QpdfRunner, OutputIsDecodedWithReplacement) {
    auto out = fake("printf 'a\\377b'; printf '\\376' >&2").run({});
    ASSERT_TRUE(out);
    // Octal 377 and 376 are the bytes FF and FE, which never occur in UTF-8; each becomes U+FFFD,
    // the bytes EF BF BD. The literal is split because a "b" directly after \xBD would be read as
    // another hex digit.
    EXPECT_EQ(out->stdout,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(out->stderr, "\xEF\xBF\xBD");
}

TEST_F(QpdfRunner, ArgumentsReachQpdfThroughOnePrivateFile) {
    // The script prints its argument count, complains if the first argument lacks the at sign,
    // then prints the file's mode and contents. A correct run therefore starts with "1" and "600".
    auto qpdf = fake(
        "echo \"$#\"\n"
        "f=${1#@}\n"
        "case \"$1\" in @*) ;; *) echo 'no at sign'; esac\n"
        "stat -c %a \"$f\"\n"
        "cat \"$f\"\n");
    // Even an empty argument list produces a file, just an empty one. Otherwise an argument takes
    // one line as it stands, so spaces need no quoting.
    struct Case {
        std::vector<std::string> args;
        std::string file_text;
    } cases[] = {
        {{}, ""},
        {{"--check", "--password=p w", "/a b/ü.pdf"}, "--check\n--password=p w\n/a b/ü.pdf\n"},
    };
    for (const auto& c : cases) {
        auto out = qpdf.run(c.args);
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(out->stdout, "1\n600\n" + c.file_text);
    }
}

TEST_F(QpdfRunner, OnlyTheStandardStreamsReachTheChild) {
    // One of our own descriptors, deliberately inheritable.
    int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 50);
    // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec off, so the child
    // would inherit this descriptor unless the runner prevents it.
    ASSERT_GE(leaked, 50);
    auto qpdf = fake("ls -l /proc/$$/fd\n");
    auto out = qpdf.run({});
    ::close(leaked);
    ASSERT_TRUE(out);
    // "lr-x------ 1 root root 64 Dec 19 04:20 0 -> /dev/null"
    std::istringstream lines(out->stdout);
    std::map<int, std::string> fds;
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        // In the sample line above, the arrow match starts at 40 and the space before the number
        // is at 38, so one character, "0", is the descriptor and the target starts at 44.
        auto space = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    // Presence is checked first because fds[0] would insert a missing entry and change the size
    // tested below.
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << out->stdout;
    EXPECT_EQ(fds[0], "/dev/null");
    // Beyond those, only the shell's own descriptor on its script.
    for (const auto& [fd, target] : fds)
        if (fd > 2) {
            EXPECT_EQ(target, qpdf.path().string()) << out->stdout;
        }
    // Four is the three standard streams plus the script; a shell that keeps no descriptor on its
    // script gives three.
    EXPECT_LE(fds.size(), 4u) << out->stdout;
}

TEST_F(QpdfRunner, StdinIsTheNullDevice) {
    // wc reads to the end of its input, so the 0 shows that there was nothing to read, and
    // readlink shows where the stream leads.
    auto out = fake("wc -c; readlink /proc/$$/fd/0").run({});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout, "0\n/dev/null\n");
}

// The argument file holds one argument per line, so a line break inside an argument would split it
// in two. The script leaves a marker when it runs, and the marker's absence after all the cases
// proves that none of them got that far.
TEST_F(QpdfRunner, RefusedArgumentsStartNothing) {
    auto marker = dir_ / "started";
    auto qpdf = fake("touch '" + marker.string() + "'\n");
    struct Case {
        std::string arg;
        std::string key;
        std::string text;
    } cases[] = {
        {"--password=a\nb", "native.pdf.argumentNewline",
         "外部ツールエラー：qpdfに渡せない文字（改行）を含む引数です"},
        {"--password=a\rb", "native.pdf.argumentNewline",
         "外部ツールエラー：qpdfに渡せない文字（改行）を含む引数です"},
        {"/x/\xff.pdf", "native.pdf.invalidArgument", "外部ツールエラー：qpdfに渡せない文字を含む引数です"},
        // Both faults: the encoding is judged first.
        {"\xff\n", "native.pdf.invalidArgument", "外部ツールエラー：qpdfに渡せない文字を含む引数です"},
    };
    for (const auto& c : cases) {
        auto out = qpdf.run({"--check", c.arg});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code(), "sidecar");
        EXPECT_EQ(out.error().message_key(), c.key);
        EXPECT_EQ(out.error().to_string(), c.text);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(QpdfRunner, AMissingProgramIsASidecarError) {
    Qpdf qpdf(dir_ / "no-such-qpdf");
    auto out = qpdf.run({"--version"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), "sidecar");
    // Just the start is compared, since the reason after the colon comes from the system.
    EXPECT_TRUE(out.error().to_string().starts_with("外部ツールエラー：qpdfを起動できません (" +
                                                    (dir_ / "no-such-qpdf").string() + "): "))
        << out.error().to_string();
}

TEST_F(QpdfRunner, LargeOutputOnBothStreamsDoesNotStall) {
    // Standard error is filled first: a runner reading the streams one after
    // the other would wait for ever.
    auto out = fake(
                   "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                   "head -c 1048576 /dev/zero | tr '\\0' o\n")
                   .run({});
    ASSERT_TRUE(out);
    // A mebibyte per stream is far more than a Linux pipe holds by default, so the script blocks
    // until the runner drains it.
    EXPECT_EQ(out->stdout, std::string(1048576, 'o'));
    EXPECT_EQ(out->stderr, std::string(1048576, 'e'));
}

TEST_F(QpdfRunner, ARunPastTheLimitIsStoppedWithEverythingItStarted) {
    auto pids = dir_ / "pids";
    // The script starts a sleep in the background, records the sleep's process id and then its
    // own, and waits. Killing the script alone would leave the sleep running.
    auto qpdf =
        fake("sleep 10 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() + "'; wait\n",
             std::chrono::milliseconds(1000));
    auto started = std::chrono::steady_clock::now();
    auto out = qpdf.run({});
    ASSERT_FALSE(out);
    // The bound lies below the ten seconds of the sleep, so a runner that waited for the sleep to
    // end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(out.error().code(), "sidecar");
    EXPECT_EQ(out.error().message_key(), "native.pdf.qpdfTimeout");
    EXPECT_EQ(
        out.error().to_string(),
        "外部ツールエラー：qpdfが5分以内に終わらなかったため止めました（PDFが壊れている可能性があります）");
    ASSERT_EQ(out.error().message_params().size(), 1u);
    EXPECT_EQ(out.error().message_params().at("minutes").integer(), 5);

    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) {
        // The script itself was reaped by the runner; its sleep, reparented
        // and reaped by init, may linger as a zombie for a moment.
        bool gone = false;
        // Up to 100 tries 20 ms apart allow about two seconds per process.
        for (int i = 0; i < 100 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string skip, state;
            // The stat file starts with the process id, the name in brackets and the state, so two
            // words are skipped. Neither name contains a space, which would shift the fields.
            // Reading fails once the process is gone.
            gone = !(stat >> skip >> skip >> state) || state == "Z";
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << pid;
    }
    // Without this count, an empty or missing pids file would pass the loop unnoticed.
    EXPECT_EQ(count, 2);
}

TEST_F(QpdfRunner, CheckPassesThePasswordOnlyWhenGiven) {
    auto qpdf = fake("cat \"${1#@}\"\n");
    // An empty password differs from none: it is passed as "--password=" with nothing after it,
    // while a missing one adds no line. The password comes before the path.
    struct Case {
        std::optional<std::string> password;
        std::string path;
        std::string file_text;
    } cases[] = {
        {std::nullopt, "/d/a.pdf", "--check\n/d/a.pdf\n"},
        {"", "/d/a.pdf", "--check\n--password=\n/d/a.pdf\n"},
        {"s3cret", "/d/a.pdf", "--check\n--password=s3cret\n/d/a.pdf\n"},
        // A relative name that qpdf would read as an option.
        {std::nullopt, "-x.pdf", "--check\n./-x.pdf\n"},
        {std::nullopt, "@x.pdf", "--check\n./@x.pdf\n"},
    };
    for (const auto& c : cases) {
        auto out = qpdf.check(c.path, c.password);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->stdout, c.file_text);
    }
}

class ArgFiles : public ::testing::Test {
  protected:
    testing_support::TempDir dir_;
    testing_support::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

TEST_F(ArgFiles, AreNewPrivateFilesRemovedWithTheirOwner) {
    // The path is declared outside the block so that it can still be checked after the owner is
    // destroyed.
    std::filesystem::path path;
    {
        auto file = ArgFile::create("a\nb\n");
        ASSERT_TRUE(file) << file.error().to_string();
        path = file->path();
        EXPECT_EQ(path.parent_path(), dir_.path());
        auto name = path.filename().string();
        // prefix, a lower-case version-4 UUID, ".args"
        ASSERT_EQ(name.size(), std::string("com.sorrelwick.desktop-qpdf-").size() + 36 + 5) << name;
        EXPECT_TRUE(name.starts_with("com.sorrelwick.desktop-qpdf-"));
        EXPECT_TRUE(name.ends_with(".args"));
        // The prefix is 28 characters long, so the UUID covers positions 28 to 63 and ".args" the
        // last five of 69.
        auto uuid = name.substr(28, 36);
        // Eight digits, a dash, four digits and a dash come first, which puts the version digit at
        // index 14.
        EXPECT_EQ(uuid[14], '4');
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        EXPECT_EQ(read_file(path), "a\nb\n");
        struct stat st {};
        // lstat does not follow links, so a symbolic link in the file's place would fail the
        // regular-file check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ArgFiles, AnUnusableTemporaryFolderIsAnIoError) {
    auto not_a_dir = dir_ / "file";
    write_file(not_a_dir, "x");
    // TMPDIR now names a regular file, under which no file can be created. This must give an "io"
    // error, unlike the "sidecar" code of the failed runs above.
    testing_support::ScopedEnv tmpdir("TMPDIR", not_a_dir.string());
    auto file = ArgFile::create("a\n");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code(), "io");
}

}  // namespace
