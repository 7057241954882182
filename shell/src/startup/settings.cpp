#include "startup/settings.h"

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_text.h"
#include "base/strict_json.h"
#include "startup/state.h"

namespace cartola {
namespace {

constexpr char kSettingsName[] = "settings.json";

enum class Field { Folders, Watch, MediaKeys, UpdateCheck, Unknown, Invalid };

// The record's fields in the order of the file, which is also the order of the array form.
constexpr std::array<std::string_view, 4> kFieldKeys = {"folders", "watch", "mediaKeys",
                                                        "updateCheck"};

// Reads the record straight from the parser's events. The DOM parser would quietly keep one
// of two equal keys; here a known key given twice, like any value of the wrong type, ends the
// parse, and the caller falls back to the default record as a whole.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    Settings& settings() { return m_settings; }

    bool null() override { return scalar(); }
    bool boolean(bool value) override {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_in_folders || m_depth == 0) {
            return false;
        }
        switch (next_field()) {
            case Field::Watch:
                m_settings.watch = value;
                return true;
            case Field::MediaKeys:
                m_settings.media_keys = value;
                return true;
            case Field::UpdateCheck:
                m_settings.update_check = value;
                return true;
            case Field::Unknown:
                return true;
            case Field::Folders:
            case Field::Invalid:
                return false;
        }
        return false;
    }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_in_folders) {
            m_settings.folders.push_back(std::move(value));
            return true;
        }
        return scalar();
    }

    bool start_object(std::size_t) override { return start_container(Container::Object); }
    bool start_array(std::size_t) override { return start_container(Container::Array); }
    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }

    bool key(string_t& key) override {
        if (m_skip_depth > 0) {
            return true;
        }
        m_pending = Field::Unknown;
        for (size_t i = 0; i < kFieldKeys.size(); ++i) {
            if (key == kFieldKeys[i]) {
                if (m_seen[i]) {
                    return false;
                }
                m_seen[i] = true;
                m_pending = static_cast<Field>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Container { Object, Array };

    // The field that the next value at the top level belongs to: the one named by the last
    // key, or in the array form the next one in field order.
    Field next_field() {
        if (m_form == Container::Object) {
            return m_pending;
        }
        if (m_array_index >= kFieldKeys.size()) {
            return Field::Invalid;
        }
        return static_cast<Field>(m_array_index++);
    }

    // Any value other than a switch's boolean or a folder's text.
    bool scalar() {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_in_folders || m_depth == 0) {
            return false;
        }
        return next_field() == Field::Unknown;
    }

    bool start_container(Container kind) {
        if (m_skip_depth > 0) {
            ++m_skip_depth;
            return true;
        }
        if (m_in_folders) {
            return false;
        }
        if (m_depth == 0) {
            m_depth = 1;
            m_form = kind;
            return true;
        }
        switch (next_field()) {
            case Field::Unknown:
                m_skip_depth = 1;
                return true;
            case Field::Folders:
                m_in_folders = kind == Container::Array;
                return m_in_folders;
            default:
                return false;
        }
    }

    // The parser itself makes sure that every container closes with its own bracket.
    bool end_container() {
        if (m_skip_depth > 0) {
            --m_skip_depth;
        } else if (m_in_folders) {
            m_in_folders = false;
        } else {
            m_depth = 0;
        }
        return true;
    }

    Settings m_settings;
    Container m_form = Container::Object;
    int m_depth = 0;       // 1 inside the record itself
    int m_skip_depth = 0;  // containers open inside the value of an unknown key
    bool m_in_folders = false;
    Field m_pending = Field::Unknown;
    size_t m_array_index = 0;
    std::array<bool, 4> m_seen{};
};

void append_switch(std::string& out, std::string_view key, bool value, std::string_view after) {
    out.append("  ");
    append_json_string(out, key);
    out.append(value ? ": true" : ": false");
    out.append(after);
}

// Saves of the settings run one after another, from the copy to the rename, so a save that
// copied an older record can never overwrite the file after a save of a newer one.
std::mutex g_save_lock;

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
    SettingsReader reader;
    if (!read_strict_json(text, reader)) {
        return std::nullopt;
    }
    return std::move(reader.settings());
}

Settings load_settings(const std::filesystem::path& data_folder) {
    const auto text = read_whole_file(data_folder / kSettingsName);
    if (!text) {
        return Settings{};
    }
    return parse_settings(*text).value_or(Settings{});
}

std::string serialise_settings(const Settings& settings) {
    std::string out = "{\n  \"folders\": [";
    if (settings.folders.empty()) {
        out.append("],\n");
    } else {
        for (size_t i = 0; i < settings.folders.size(); ++i) {
            out.append(i == 0 ? "\n    " : ",\n    ");
            append_json_string(out, settings.folders[i]);
        }
        out.append("\n  ],\n");
    }
    append_switch(out, kFieldKeys[1], settings.watch, ",\n");
    append_switch(out, kFieldKeys[2], settings.media_keys, ",\n");
    append_switch(out, kFieldKeys[3], settings.update_check, "\n}");
    return out;
}

Result<> save_settings(State& state) {
    std::lock_guard save_guard(g_save_lock);
    Settings copy;
    {
        std::lock_guard guard(state.settings_lock);
        copy = state.settings;
    }
    const auto target = state.data_folder / kSettingsName;
    return replace_file(target, temp_sibling(target), serialise_settings(copy));
}

}  // namespace cartola
