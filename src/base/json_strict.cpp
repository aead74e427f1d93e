#include "base/json_strict.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace base::json {

namespace {

// Builds the value while watching what nlohmann's own DOM parser lets pass.
//
// An object's members are gathered in a deque and handed to the ordered map
// once, at its end: inserting into the map one by one searches it each time,
// and growing a vector whose keys are const copies them. The repeat check is
// a flat hash table of member indices (one probe, one cache line, where a
// node-based set costs two scattered reads per name), so the whole parse
// stays linear in the number of members.
class StrictBuilder {
  public:
    explicit StrictBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json(Json::binary_t(std::move(v)))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(Json::string_t& k) {
        Frame& top = *stack_.back();
        top.members.emplace_back(std::move(k), Json());
        if (!top.names.insert(top.members))
            return fail("duplicate member `" + top.members.back().first + "`");
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // Drop "[json.exception.parse_error.101] ": the page gets the fault, not the library's id.
        if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string::npos)
            what.erase(0, end + 2);
        // Drop "; last read: '...'": it echoes the input, and option texts can
        // carry a document password into a message that is shown and logged.
        if (auto at = what.find("; last read: '"); at != std::string::npos) {
            auto close = what.find("'", at + 14);
            what.erase(at, close == std::string::npos ? std::string::npos : close + 1 - at);
        }
        return fail(std::move(what));
    }

    const std::optional<std::string>& failure() const { return failure_; }

  private:
    using Members = std::deque<std::pair<std::string, Json>>;

    // The names of one object, as indices into its members, open addressing
    // with linear probing; a slot keeps 32 bits of the name's hash, so names
    // are compared only when those agree.
    class NameSet {
      public:
        // Adds the last member's name; false when an earlier member has it.
        bool insert(const Members& members) {
            if ((used_ + 1) * 2 > slots_.size()) grow();
            const std::size_t index = members.size() - 1;
            const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(members[index].first));
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot& slot = slots_[at];
                if (slot.index_plus_one == 0) {
                    slot = Slot{static_cast<std::uint32_t>(index + 1), hash};
                    ++used_;
                    return true;
                }
                if (slot.hash == hash && members[slot.index_plus_one - 1].first == members[index].first)
                    return false;
            }
        }

      private:
        struct Slot {
            std::uint32_t index_plus_one = 0;
            std::uint32_t hash = 0;
        };
        void grow() {
            std::vector<Slot> old = std::move(slots_);
            slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
            const std::size_t mask = slots_.size() - 1;
            for (const Slot& slot : old) {
                if (slot.index_plus_one == 0) continue;
                std::size_t at = slot.hash & mask;
                while (slots_[at].index_plus_one != 0) at = (at + 1) & mask;
                slots_[at] = slot;
            }
        }
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    struct Frame {
        Json* container;
        bool object;
        Members members;
        NameSet names;
    };

    bool fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
        return false;
    }

    // Where the next value goes. A container's slot stays put while it is
    // open: its parent grows again only after it is closed.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& top = *stack_.back();
        if (top.object) {
            top.members.back().second = std::move(value);
            return &top.members.back().second;
        }
        top.container->push_back(std::move(value));
        return &top.container->back();
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(bool object) {
        if (stack_.size() >= kMaxDepth)
            return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        Json* slot = place(object ? Json::object() : Json::array());
        auto frame = std::make_unique<Frame>();
        frame->container = slot;
        frame->object = object;
        stack_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        Frame& top = *stack_.back();
        if (top.object) {
            top.names = NameSet();
            auto& map = top.container->get_ref<Json::object_t&>();
            map.reserve(top.members.size());
            // Names are known to be distinct: appended without the map's search.
            for (auto& [name, value] : top.members)
                map.Container::emplace_back(std::move(name), std::move(value));
        }
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<std::unique_ptr<Frame>> stack_;
    std::optional<std::string> failure_;
};

const char* kText = "expected a string";
const char* kTextList = "expected a list of strings";
const char* kFlag = "expected a boolean";
const char* kU32 = "expected an unsigned 32-bit integer";
const char* kU64 = "expected an unsigned 64-bit integer";
const char* kI32 = "expected a signed 32-bit integer";
const char* kF32 = "expected a number";

AppError missing(std::string_view name) {
    return AppError::general("missing member `" + std::string(name) + "`");
}

template <class T, class Get>
Result<std::optional<T>> optional_of(const Json& object, std::string_view name, Get get) {
    const Json* member = find_member(object, name);
    if (!member) return std::optional<T>{};
    auto value = get(*member, name);
    if (!value) return std::move(value).error();
    return std::optional<T>(std::move(value).value());
}

template <class T, class Get>
Result<T> required_of(const Json& object, std::string_view name, Get get) {
    auto it = object.is_object() ? object.find(std::string(name)) : object.end();
    if (it == object.end()) return missing(name);
    return get(*it, name);
}

Result<std::vector<std::string>> as_text_list(const Json& value, std::string_view name) {
    if (!value.is_array()) return member_error(name, kTextList);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) return member_error(name, kTextList);
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    // nlohmann reads a NUL byte as the end of the input, which would let
    // anything after it through.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return AppError::general("unexpected NUL byte at offset " + std::to_string(nul));
    Json root;
    StrictBuilder builder(root);
    bool ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (!ok || builder.failure())
        return AppError::general(builder.failure() ? *builder.failure() : std::string("invalid JSON"));
    return root;
}

Result<void> expect_object(const Json& value) {
    if (!value.is_object()) return AppError::general("expected an object");
    return {};
}

const Json* find_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(name));
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

AppError member_error(std::string_view name, std::string_view what) {
    return AppError::general("member `" + std::string(name) + "`: " + std::string(what));
}

Result<std::string> as_text(const Json& value, std::string_view name) {
    if (!value.is_string()) return member_error(name, kText);
    return value.get<std::string>();
}

Result<bool> as_flag(const Json& value, std::string_view name) {
    if (!value.is_boolean()) return member_error(name, kFlag);
    return value.get<bool>();
}

// nlohmann keeps a non-negative integer literal as number_unsigned; anything
// written with a point or an exponent, or beyond 2^64-1, arrives as a float.
Result<std::uint64_t> as_u64(const Json& value, std::string_view name) {
    if (!value.is_number_unsigned()) return member_error(name, kU64);
    return value.get<std::uint64_t>();
}

Result<std::uint32_t> as_u32(const Json& value, std::string_view name) {
    if (!value.is_number_unsigned()) return member_error(name, kU32);
    auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return member_error(name, kU32);
    return static_cast<std::uint32_t>(v);
}

Result<std::int32_t> as_i32(const Json& value, std::string_view name) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi)) return member_error(name, kI32);
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < lo || v > hi) return member_error(name, kI32);
        return static_cast<std::int32_t>(v);
    }
    return member_error(name, kI32);
}

Result<float> as_f32(const Json& value, std::string_view name) {
    if (!value.is_number()) return member_error(name, kF32);
    const double v = value.get<double>();
    constexpr double top = std::numeric_limits<float>::max();
    if (v > top) return std::numeric_limits<float>::infinity();
    if (v < -top) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

Result<std::string> text(const Json& object, std::string_view name) {
    return required_of<std::string>(object, name, as_text);
}
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view name) {
    return optional_of<std::string>(object, name, as_text);
}
Result<std::vector<std::string>> text_list(const Json& object, std::string_view name) {
    return required_of<std::vector<std::string>>(object, name, as_text_list);
}
Result<std::optional<std::vector<std::string>>> optional_text_list(const Json& object,
                                                                   std::string_view name) {
    return optional_of<std::vector<std::string>>(object, name, as_text_list);
}
Result<bool> flag(const Json& object, std::string_view name) {
    return required_of<bool>(object, name, as_flag);
}
Result<std::optional<bool>> optional_flag(const Json& object, std::string_view name) {
    return optional_of<bool>(object, name, as_flag);
}
Result<std::uint32_t> u32(const Json& object, std::string_view name) {
    return required_of<std::uint32_t>(object, name, as_u32);
}
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view name) {
    return optional_of<std::uint32_t>(object, name, as_u32);
}
Result<std::uint64_t> u64(const Json& object, std::string_view name) {
    return required_of<std::uint64_t>(object, name, as_u64);
}
Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view name) {
    return optional_of<std::uint64_t>(object, name, as_u64);
}
Result<std::optional<std::int32_t>> optional_i32(const Json& object, std::string_view name) {
    return optional_of<std::int32_t>(object, name, as_i32);
}
Result<float> f32(const Json& object, std::string_view name) {
    return required_of<float>(object, name, as_f32);
}

}  // namespace base::json
