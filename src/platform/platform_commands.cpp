#include "platform/platform_commands.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_drop.h"
#include "util/environment.h"

namespace zarn {
namespace {

const ArgSpec kStoreName{"name", ArgType::kString};
const ArgSpec kStoreKey{"key", ArgType::kString};
// Checked by the handlers, whose messages say more than a type: a page names itself as `writer`
// in its writes, so that it can tell its own "store-changed" events from those of other pages.
const ArgSpec kWriter{"writer", ArgType::kOptionalJson};
const ArgSpec kBaseRevision{"baseRevision", ArgType::kOptionalJson};

// At most 128 characters; null when the page gave none.
Result<Json> writer_of(std::string_view command, const Json& writer) {
  if (writer.is_null()) return Json(nullptr);
  if (!writer.is_string()) {
    return invalid_argument(command, "writer",
                            std::string("expected a string, got ") + writer.type_name());
  }
  if (writer.get<std::string>().size() > 128) {
    return invalid_argument(command, "writer", "longer than 128 characters");
  }
  return writer;
}

Result<std::optional<uint64_t>> revision_of(std::string_view command, const Json& revision) {
  if (revision.is_null()) return std::optional<uint64_t>();
  if (!revision.is_number_integer() || revision.get<int64_t>() < 0) {
    return invalid_argument(command, "baseRevision", "expected a non-negative integer");
  }
  return std::optional<uint64_t>(revision.get<uint64_t>());
}

// Every page hears of every change of a store, with the writer's name, so that a page showing
// what the store holds takes the change instead of writing over it later.
void announce_write(EventSink& events, const std::string& name, const std::string& key,
                    const Json& writer, const Result<StoreWrite>& written) {
  if (!written || !written->written) return;
  events.emit(
      kStoreChangedEvent,
      Json{{"name", name}, {"key", key}, {"writer", writer}, {"revision", written->revision}});
}

// Events that tell of what only Zarn itself saw (output, a run's end, a store's change, a drop
// onto the window): a page that could raise them could make every other page act on a lie, such
// as attaching any file as if it had been dropped.
bool raised_only_by_zarn(std::string_view event) {
  return event == kFileDropEvent ||
         std::find(std::begin(kCoreEvents), std::end(kCoreEvents), event) != std::end(kCoreEvents);
}

Result<Json> write_answer(Result<StoreWrite> written) {
  if (!written) return std::move(written).take_error();
  return Json{{"written", written->written}, {"revision", written->revision}};
}

// Hands the address to the desktop's default application. GIO detaches the launched program, so
// nothing is left for this process to reap.
Status launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = "Failed to open " + uri + ": " + error->message;
    g_error_free(error);
    return Error{std::move(message)};
  }
  return {};
}

Result<Json> open_url(const std::string& url) {
  // Only addresses for a browser or mail program: a file: or custom-scheme address from the page
  // could otherwise start any program registered for it.
  for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
    if (url.starts_with(scheme)) return to_answer(launch_default_for_uri(url));
  }
  return Error{"Only http, https and mailto addresses can be opened: " + url};
}

Result<Json> reveal(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return Error{"Path does not exist: " + path};
  const auto folder = std::filesystem::is_directory(status)
                          ? std::filesystem::path(path)
                          : std::filesystem::path(path).parent_path();
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, nullptr);
  if (uri == nullptr) return Error{"Path cannot be opened: " + path};
  std::string text = uri;
  g_free(uri);
  return to_answer(launch_default_for_uri(text));
}

}  // namespace

Result<Json> list_folder(const std::string& requested) {
  std::string path = requested;
  if (path.empty()) path = environment_text_non_empty("HOME").value_or("/");
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return Error{"Not a folder: " + path};
  std::vector<Json> folders;
  std::vector<Json> files;
  std::filesystem::directory_iterator entries(path, error);
  if (error) return Error{"Failed to list " + path + ": " + error.message()};
  for (const auto& entry : entries) {
    std::error_code kind_error;
    const bool is_folder = entry.is_directory(kind_error);
    Json item = Json::object();
    item["name"] = entry.path().filename().string();
    item["path"] = entry.path().string();
    item["is_dir"] = is_folder;
    (is_folder ? folders : files).push_back(std::move(item));
  }
  // The picker shows folders first, each group in name order, whatever order the disk gives.
  auto by_name = [](const Json& left, const Json& right) {
    return left["name"].get<std::string>() < right["name"].get<std::string>();
  };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  Json listing = Json::object();
  const auto absolute = std::filesystem::absolute(path).lexically_normal();
  std::string normal = absolute.string();
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  listing["path"] = normal;
  const auto parent = std::filesystem::path(normal).parent_path();
  listing["parent"] = normal == "/" ? Json(nullptr) : Json(parent.string());
  listing["entries"] = Json::array();
  for (auto& item : folders) listing["entries"].push_back(std::move(item));
  for (auto& item : files) listing["entries"].push_back(std::move(item));
  return listing;
}

namespace {

// The table over `stores`, which its handlers reach; null for the signatures, whose handlers never
// run.
std::vector<CommandSpec> commands_over(StoreFiles* stores) {
  return {
      {"store.load",
       {kStoreName},
       RunMode::kStore,
       false,
       [stores](CommandContext&, const CommandArgs& args) {
         return stores->load(args.string("name"));
       }},
      {"store.get",
       {kStoreName, kStoreKey},
       RunMode::kStore,
       false,
       [stores](CommandContext&, const CommandArgs& args) {
         return stores->get(args.string("name"), args.string("key"));
       }},
      {"store.get_revised",
       {kStoreName, kStoreKey},
       RunMode::kStore,
       false,
       [stores](CommandContext&, const CommandArgs& args) -> Result<Json> {
         auto revised = stores->get_revised(args.string("name"), args.string("key"));
         if (!revised) return std::move(revised).take_error();
         return Json{{"value", std::move(revised->value)}, {"revision", revised->revision}};
       }},
      {"store.set",
       {kStoreName, kStoreKey, {"value", ArgType::kJson}, kWriter, kBaseRevision},
       RunMode::kStore,
       false,
       [stores](CommandContext& context, const CommandArgs& args) -> Result<Json> {
         auto writer = writer_of("store.set", args.json("writer"));
         if (!writer) return std::move(writer).take_error();
         auto base = revision_of("store.set", args.json("baseRevision"));
         if (!base) return std::move(base).take_error();
         const std::string& name = args.string("name");
         const std::string& key = args.string("key");
         auto written = stores->set(name, key, args.json("value"), *base);
         announce_write(context.events, name, key, *writer, written);
         return write_answer(std::move(written));
       }},
      {"store.delete",
       {kStoreName, kStoreKey, kWriter},
       RunMode::kStore,
       false,
       [stores](CommandContext& context, const CommandArgs& args) -> Result<Json> {
         auto writer = writer_of("store.delete", args.json("writer"));
         if (!writer) return std::move(writer).take_error();
         const std::string& name = args.string("name");
         const std::string& key = args.string("key");
         auto written = stores->remove(name, key);
         announce_write(context.events, name, key, *writer, written);
         return write_answer(std::move(written));
       }},
      {"store.save",
       {kStoreName},
       RunMode::kStore,
       false,
       [stores](CommandContext&, const CommandArgs& args) {
         return to_answer(stores->save(args.string("name")));
       }},
      {"event.emit",
       {{"event", ArgType::kString}, {"payload", ArgType::kOptionalJson}},
       RunMode::kDoorThread,
       false,
       [](CommandContext& context, const CommandArgs& args) -> Result<Json> {
         const std::string& event = args.string("event");
         if (raised_only_by_zarn(event)) {
           return invalid_argument("event.emit", "event",
                                   "`" + event + "` is raised only by Zarn itself, not by a page");
         }
         context.events.emit(event, args.json("payload"));
         return Json(nullptr);
       }},
      {"dialog.list_folder",
       {{"path", ArgType::kString}},
       RunMode::kDesktop,
       false,
       [](CommandContext&, const CommandArgs& args) { return list_folder(args.string("path")); }},
      {"opener.open_url",
       {{"url", ArgType::kString}},
       RunMode::kDesktop,
       false,
       [](CommandContext&, const CommandArgs& args) { return open_url(args.string("url")); }},
      {"opener.reveal",
       {{"path", ArgType::kString}},
       RunMode::kDesktop,
       false,
       [](CommandContext&, const CommandArgs& args) { return reveal(args.string("path")); }},
  };
}

}  // namespace

std::vector<CommandSpec> platform_commands(StoreFiles& stores) {
  return commands_over(&stores);
}

std::vector<CommandSpec> platform_command_signatures() {
  return without_handlers(commands_over(nullptr));
}

}  // namespace zarn
