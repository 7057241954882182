#include "builds/build_list.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "base/strict_json.h"

namespace cartola {
namespace {

using Json = nlohmann::json;

// Reads a build list event by event. The DOM parser would keep one of two equal keys without
// a word, and a build list with "files" twice must be refused, so the reader sees every key.
// Unknown members are skipped however deeply they nest, by counting the containers opened
// inside them.
class BuildListReader final : public nlohmann::json_sax<Json> {
  public:
    BuildList& list() { return m_list; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override {
        // Only a number written with a minus sign arrives here; none of them is a recipe count.
        return scalar();
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (m_skip_depth == 0 && m_depth == 1 && m_field == Field::Recipes) {
            m_list.recipes = value;
            return true;
        }
        return scalar();
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_depth == 1 && m_field == Field::Built) {
            m_list.built = std::move(value);
            return true;
        }
        if (m_depth == 2) {
            m_list.files.insert_or_assign(std::move(m_file_path), std::move(value));
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (m_skip_depth > 0) {
            ++m_skip_depth;
            return true;
        }
        if (m_depth == 0) {
            m_depth = 1;
            return true;
        }
        if (m_depth == 1 && m_field == Field::Files) {
            m_depth = 2;
            return true;
        }
        if (m_depth == 1 && m_field == Field::Other) {
            m_skip_depth = 1;
            return true;
        }
        return false;
    }
    bool key(string_t& name) override {
        if (m_skip_depth > 0) {
            return true;
        }
        if (m_depth == 2) {
            m_file_path = std::move(name);
            return true;
        }
        m_field = field_named(name);
        return m_field == Field::Other || mark_seen(m_field);
    }
    bool end_object() override {
        if (m_skip_depth > 0) {
            --m_skip_depth;
        } else {
            --m_depth;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_skip_depth > 0) {
            ++m_skip_depth;
            return true;
        }
        if (m_depth == 1 && m_field == Field::Other) {
            m_skip_depth = 1;
            return true;
        }
        return false;
    }
    bool end_array() override {
        --m_skip_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Field { Built, Recipes, Files, Other };

    static Field field_named(std::string_view name) {
        if (name == "built") {
            return Field::Built;
        }
        if (name == "recipes") {
            return Field::Recipes;
        }
        if (name == "files") {
            return Field::Files;
        }
        return Field::Other;
    }

    bool mark_seen(Field field) {
        bool& seen = field == Field::Built     ? m_seen_built
                     : field == Field::Recipes ? m_seen_recipes
                                               : m_seen_files;
        if (seen) {
            return false;
        }
        seen = true;
        return true;
    }

    // A value that is neither an object nor an array: accepted only as the value of an unknown
    // member (or inside one). The known members' accepted forms are handled before this.
    bool scalar() const { return m_skip_depth > 0 || (m_depth == 1 && m_field == Field::Other); }

    BuildList m_list;
    // 0 before the top-level object, 1 inside it, 2 inside "files".
    int m_depth = 0;
    // Containers open inside the unknown member being skipped.
    size_t m_skip_depth = 0;
    Field m_field = Field::Other;
    std::string m_file_path;
    bool m_seen_built = false;
    bool m_seen_recipes = false;
    bool m_seen_files = false;
};

void append_text(std::string& out, std::string_view text) {
    // Texts that reach a build list come from parsed JSON and are valid UTF-8; one that is not
    // is written with U+FFFD rather than as a file no JSON reader accepts.
    if (is_valid_utf8(text)) {
        append_json_string(out, text);
    } else {
        append_json_string(out, lossy_utf8(text));
    }
}

}  // namespace

Result<BuildList> parse_build_list(std::string_view text) {
    BuildListReader reader;
    if (!read_strict_json(text, reader)) {
        return fail("not a valid build list");
    }
    return std::move(reader.list());
}

std::string serialise_build_list(const BuildList& list) {
    std::string out = "{\n  \"built\": ";
    append_text(out, list.built);
    out += ",\n  \"recipes\": ";
    out += std::to_string(list.recipes);
    out += ",\n  \"files\": ";
    if (list.files.empty()) {
        out += "{}";
    } else {
        out += "{";
        const char* separator = "\n    ";
        for (const auto& [path, sha1] : list.files) {
            out += separator;
            append_text(out, path);
            out += ": ";
            append_text(out, sha1);
            separator = ",\n    ";
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

Result<> write_build_list(const std::filesystem::path& target, const BuildList& list) {
    return replace_file(target, temp_sibling(target), serialise_build_list(list));
}

bool is_newer_build(std::string_view candidate, std::string_view than) {
    // std::char_traits<char> compares as unsigned char, so this is the byte order, with a
    // proper prefix ordered before the longer text.
    return candidate.compare(than) > 0;
}

std::optional<BuildList> read_build_list(const std::filesystem::path& folder) {
    auto text = read_whole_file(folder / "version.json");
    if (!text) {
        return std::nullopt;
    }
    auto list = parse_build_list(*text);
    if (!list) {
        return std::nullopt;
    }
    return std::move(*list);
}

void list_files_recursively(const std::filesystem::path& folder,
                            std::vector<std::filesystem::path>& out) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code kind_error;
        // The entry itself, never what a link points at: a link to a folder of the user's is an
        // entry of its own, moved or deleted as the link it is.
        if (fs::is_directory(it->symlink_status(kind_error))) {
            list_files_recursively(path, out);
        } else {
            out.push_back(path);
        }
    }
}

}  // namespace cartola
