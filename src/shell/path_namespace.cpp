// The path namespace: the desktop's folders by their number in the page-side API, and the
// path operations a page needs without a file system of its own. The operations are lexical
// (no file is read, no link followed) and follow POSIX paths: "/" separates, a path that
// starts with "/" is absolute.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/folders.h"
#include "shell/namespaces.h"

namespace workers::shell {

namespace {

namespace fs = std::filesystem;

// "a/./b/../c/" is "a/c"; ".." above the root stays at the root; nothing is "." .
std::string normalized(const std::string& path) {
  // lexically_normal keeps a trailing separator ("a/b/" stays "a/b/"), hence the loop below; it
  // stops at one character so "/" survives, and an empty input, which normalises to empty, answers
  // ".".
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// Every segment is appended, an absolute one included ("a" and "/b" are "a/b"), then the whole
// is normalised; empty segments add nothing.
std::string joined(const std::vector<std::string>& parts) {
  // A "/" is added only between parts that do not already end in one; a doubled one such as "a//b"
  // from {"a", "/b"} is collapsed by normalized. With every part empty the answer is ".".
  std::string path;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!path.empty() && path.back() != '/') path += '/';
    path += part;
  }
  return normalized(path);
}

// The segments from the right up to the first absolute one, on the working folder when none is.
Result<std::string> resolved(const std::vector<std::string>& parts) {
  // Walked right to left, each part put in front: {"/x", "y", "/z", "w"} stops at "/z" and answers
  // "/z/w". Only when no part starts with "/" is the working folder put first, and only then can
  // reading it fail.
  std::vector<std::string> used;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    if (it->front() == '/') return joined(used);
  }
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return fail("cannot read the working folder: " + error.message());
  used.insert(used.begin(), cwd.string());
  return joined(used);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The last segment: "/a/b.txt/" is "b.txt". The root and the empty path have none.
std::optional<std::string> last_segment(const std::string& path) {
  // With no "/" left, rfind answers npos and npos + 1 wraps to 0, so "b" is its own last segment;
  // "//" trims to "/" and has none.
  std::string trimmed = without_trailing_slashes(path);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  return trimmed.substr(trimmed.rfind('/') + 1);
}

// Answers the path up to its last segment: "a/b//c" cuts to "a/b/" and trims to "a/b", while "/a"
// cuts to "" and answers "/". A single relative segment such as "a" or "a/" has no parent and
// fails, as does "/".
Result<std::string> dirname_of(const std::string& path) {
  std::string trimmed = without_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  if (trimmed == "/" || slash == std::string::npos) return fail("the path `" + path + "` has no parent folder");
  trimmed.erase(slash);
  trimmed = without_trailing_slashes(trimmed);
  return trimmed.empty() ? std::string("/") : trimmed;
}

// "b.tar.gz" has "gz"; ".profile" and "b" have none.
Result<std::string> extension_of(const std::string& path) {
  auto name = last_segment(path);
  auto dot = name ? name->rfind('.') : std::string::npos;
  // dot == 0 is a name that only starts with a dot, and a final dot ("b.") leaves nothing after
  // it; both fail like a name without a dot.
  if (!name || dot == std::string::npos || dot == 0 || dot + 1 == name->size())
    return fail("the path `" + path + "` has no extension");
  return name->substr(dot + 1);
}

Result<std::string> basename_of(const std::string& path, const std::optional<std::string>& ext) {
  auto name = last_segment(path);
  if (!name) return fail("the path `" + path + "` has no last segment");
  // `ext` is matched as a plain suffix, dot included or not: "b.txt" with ".txt" is "b", with
  // "txt" it is "b.". A name no longer than `ext` is kept whole, so ".txt" stays ".txt"; an empty
  // or absent `ext` strips nothing.
  if (ext && !ext->empty() && name->size() > ext->size() && name->ends_with(*ext))
    name->erase(name->size() - ext->size());
  return *name;
}

// A missing key reads as null and fails as "missing"; a value that is not a list, or a list with
// any non-string item, fails with a text naming the key and the command.
Result<std::vector<std::string>> texts(const NamespaceCall& call, std::string_view key) {
  Json value = call.args.value(key);
  const std::string bad = "invalid args `" + std::string(key) + "` for command `" + call.args.command() + "`: ";
  if (value.is_null()) return fail(bad + "missing");
  if (!value.is_array()) return fail(bad + "expected a list of strings");
  std::vector<std::string> list;
  for (const Json& item : value) {
    if (!item.is_string()) return fail(bad + "expected a list of strings");
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The base folders as the page-side API numbers them.
enum class Base {
  // Numbered 1 to 23 without gaps; resolve_directory accepts only numbers from Audio through
  // Template, and its error text names that range.
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
  AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

Result<fs::path> base_folder(Shell& shell, Base base) {
  Folders& known = folders(shell);
  const std::string& id = shell.context().identifier;
  // The platform folder with the program's identifier below it, and `sub` below that: AppLog is
  // the LocalData folder's <identifier>/logs.
  auto under = [&](UserFolder folder, std::optional<std::string> sub = std::nullopt) -> Result<fs::path> {
    auto dir = known.user_folder(folder);
    if (!dir.ok()) return dir;
    fs::path path = *dir / id;
    if (sub) path /= *sub;
    return path;
  };
  switch (base) {
    case Base::Audio: return known.user_folder(UserFolder::Audio);
    case Base::Cache: return known.user_folder(UserFolder::Cache);
    case Base::Config: return known.user_folder(UserFolder::Config);
    case Base::Data: return known.user_folder(UserFolder::Data);
    case Base::LocalData: return known.user_folder(UserFolder::LocalData);
    case Base::Document: return known.user_folder(UserFolder::Document);
    case Base::Download: return known.download_dir();
    case Base::Picture: return known.user_folder(UserFolder::Picture);
    case Base::Public: return known.user_folder(UserFolder::Public);
    case Base::Video: return known.user_folder(UserFolder::Video);
    case Base::Resource: return known.resource_dir();
    case Base::Temp: return known.user_folder(UserFolder::Temp);
    case Base::AppConfig: return under(UserFolder::Config);
    // The program's own data folder, the one it keeps its files in.
    case Base::AppData: return known.app_data_dir();
    case Base::AppLocalData: return under(UserFolder::LocalData);
    case Base::AppCache: return under(UserFolder::Cache);
    case Base::AppLog: return under(UserFolder::LocalData, "logs");
    case Base::Desktop: return known.user_folder(UserFolder::Desktop);
    case Base::Executable: return known.user_folder(UserFolder::Executable);
    case Base::Font: return known.user_folder(UserFolder::Font);
    case Base::Home: return known.user_folder(UserFolder::Home);
    case Base::Runtime: return known.user_folder(UserFolder::Runtime);
    case Base::Template: return known.user_folder(UserFolder::Template);
  }
  // Reached only by a value outside the enumerators.
  return fail("unknown base folder");
}

// Passes a failed result's error through to the call and wraps a text as a JSON string.
Result<Json> text_answer(Result<std::string> r) {
  if (!r.ok()) return std::move(r).take_error();
  return Json(*r);
}

}  // namespace

void add_path_namespace(Shell& shell) {
  shell.add_namespace(
      "path",
      {
          {"resolve_directory",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             // A missing `directory` reads as 0, which falls below Audio and fails the range
             // check.
             auto number = call.args.i32_or("directory", 0);
             if (!number.ok()) return std::move(number).take_error();
             if (*number < static_cast<int>(Base::Audio) || *number > static_cast<int>(Base::Template))
               return fail("invalid args `directory` for command `" + call.args.command() +
                           "`: expected a base directory from 1 to 23");
             auto path = call.args.optional_text("path");
             if (!path.ok()) return std::move(path).take_error();
             auto base = base_folder(s, static_cast<Base>(*number));
             if (!base.ok()) return std::move(base).take_error();
             // Without `path` the base folder answers as is; with one, joined appends it even when
             // it starts with "/", so base "/h" and path "/x" answer "/h/x".
             if (!path->has_value()) return Json(base->string());
             return Json(joined({base->string(), **path}));
           }},
          {"resolve",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto paths = texts(call, "paths");
             if (!paths.ok()) return std::move(paths).take_error();
             return text_answer(resolved(*paths));
           }},
          {"normalize",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             return Json(normalized(*path));
           }},
          {"join",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto paths = texts(call, "paths");
             if (!paths.ok()) return std::move(paths).take_error();
             return Json(joined(*paths));
           }},
          {"dirname",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             return text_answer(dirname_of(*path));
           }},
          {"extname",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             return text_answer(extension_of(*path));
           }},
          {"basename",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             auto ext = call.args.optional_text("ext");
             if (!ext.ok()) return std::move(ext).take_error();
             return text_answer(basename_of(*path, *ext));
           }},
          {"is_absolute",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             // Lexical, like the rest: an empty path is not absolute, and nothing is resolved
             // against the working folder.
             return Json(!path->empty() && path->front() == '/');
           }},
      });
}

}  // namespace workers::shell
