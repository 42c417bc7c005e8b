#include "platform/platform_commands.h"

#include <gio/gio.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <vector>

#include "util/environment.h"

namespace zarn {
namespace {

Error invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return Error{"Invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason)};
}

// Runs a handler whose arguments are all strings: decodes them in order, answers at once.
using StringHandler = std::function<Result<Json>(const std::vector<std::string>&)>;

PlatformHandler with_strings(std::string command, std::vector<std::string> keys,
                             StringHandler handler) {
  return [command = std::move(command), keys = std::move(keys), handler = std::move(handler)](
             const Json& arguments, Responder respond) {
    std::vector<std::string> values;
    for (const auto& key : keys) {
      auto value = string_argument(command, arguments, key);
      if (!value) return respond(std::move(value).take_error());
      values.push_back(std::move(*value));
    }
    respond(handler(values));
  };
}

// A page names itself as `writer` in its writes, so that it can tell its own "store-changed"
// events from those of other pages; at most 128 characters.
Result<Json> optional_writer(std::string_view command, const Json& arguments) {
  if (!arguments.contains("writer") || arguments.at("writer").is_null()) return Json(nullptr);
  auto writer = string_argument(command, arguments, "writer");
  if (!writer) return std::move(writer).take_error();
  if (writer->size() > 128)
    return invalid_argument(command, "writer", "longer than 128 characters");
  return Json(std::move(*writer));
}

Result<std::optional<uint64_t>> optional_revision(std::string_view command, const Json& arguments,
                                                  std::string_view key) {
  if (!arguments.contains(key) || arguments.at(key).is_null()) {
    return std::optional<uint64_t>();
  }
  const Json& value = arguments.at(key);
  if (!value.is_number_integer() || value.get<int64_t>() < 0) {
    return invalid_argument(command, key, "expected a non-negative integer");
  }
  return std::optional<uint64_t>(value.get<uint64_t>());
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

Result<Json> write_answer(Result<StoreWrite> written) {
  if (!written) return std::move(written).take_error();
  return Json{{"written", written->written}, {"revision", written->revision}};
}

Result<Json> status_answer(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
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
    if (url.starts_with(scheme)) return status_answer(launch_default_for_uri(url));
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
  return status_answer(launch_default_for_uri(text));
}

}  // namespace

PlatformCommands::~PlatformCommands() {
  finish();
}

void PlatformCommands::add(std::string name, PlatformHandler handler, PlatformLane lane) {
  handlers_.insert_or_assign(std::move(name), Entry{std::move(handler), lane});
}

bool PlatformCommands::dispatch(std::string_view name, const Json& arguments,
                                Responder respond) const {
  const auto found = handlers_.find(name);
  if (found == handlers_.end()) return false;
  const Entry& entry = found->second;
  auto run = [&handler = entry.handler, name = std::string(name)](const Json& call_arguments,
                                                                  const Responder& answer) {
    try {
      handler(call_arguments, answer);
    } catch (const std::exception& failure) {
      answer(Error{"Command `" + name + "` failed: " + failure.what()});
    }
  };
  if (entry.lane == PlatformLane::caller) {
    run(arguments, respond);
    return true;
  }
  if (finished_) {
    respond(Error{"Zarn is shutting down"});
    return true;
  }
  auto& lane = entry.lane == PlatformLane::files ? files_lane_ : desktop_lane_;
  boost::asio::post(lane,
                    [run, arguments, respond = std::move(respond)] { run(arguments, respond); });
  return true;
}

void PlatformCommands::finish() {
  finished_ = true;
  workers_.join();
}

Result<std::string> string_argument(std::string_view command, const Json& arguments,
                                    std::string_view key) {
  if (!arguments.is_object() || !arguments.contains(key)) {
    return invalid_argument(command, key, "missing required key");
  }
  const Json& value = arguments.at(key);
  if (!value.is_string()) {
    return invalid_argument(command, key,
                            std::string("expected a string, got ") + value.type_name());
  }
  return value.get<std::string>();
}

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

void add_shared_platform_commands(PlatformCommands& commands, StoreFiles& stores,
                                  EventSink& events) {
  constexpr auto files = PlatformLane::files;
  constexpr auto desktop = PlatformLane::desktop;
  commands.add("store.load",
               with_strings("store.load", {"name"},
                            [&stores](const auto& values) { return stores.load(values[0]); }),
               files);
  commands.add("store.get",
               with_strings("store.get", {"name", "key"},
                            [&stores](const auto& v) { return stores.get(v[0], v[1]); }),
               files);
  commands.add(
      "store.get_revised",
      with_strings(
          "store.get_revised", {"name", "key"},
          [&stores](const auto& v) -> Result<Json> {
            auto revised = stores.get_revised(v[0], v[1]);
            if (!revised) return std::move(revised).take_error();
            return Json{{"value", std::move(revised->value)}, {"revision", revised->revision}};
          }),
      files);
  commands.add(
      "store.set",
      [&stores, &events](const Json& arguments, Responder respond) {
        auto name = string_argument("store.set", arguments, "name");
        if (!name) return respond(std::move(name).take_error());
        auto key = string_argument("store.set", arguments, "key");
        if (!key) return respond(std::move(key).take_error());
        if (!arguments.contains("value")) {
          return respond(invalid_argument("store.set", "value", "missing required key"));
        }
        auto writer = optional_writer("store.set", arguments);
        if (!writer) return respond(std::move(writer).take_error());
        auto base = optional_revision("store.set", arguments, "baseRevision");
        if (!base) return respond(std::move(base).take_error());
        auto written = stores.set(*name, *key, arguments.at("value"), *base);
        announce_write(events, *name, *key, *writer, written);
        respond(write_answer(std::move(written)));
      },
      files);
  commands.add(
      "store.delete",
      [&stores, &events](const Json& arguments, Responder respond) {
        auto name = string_argument("store.delete", arguments, "name");
        if (!name) return respond(std::move(name).take_error());
        auto key = string_argument("store.delete", arguments, "key");
        if (!key) return respond(std::move(key).take_error());
        auto writer = optional_writer("store.delete", arguments);
        if (!writer) return respond(std::move(writer).take_error());
        auto written = stores.remove(*name, *key);
        announce_write(events, *name, *key, *writer, written);
        respond(write_answer(std::move(written)));
      },
      files);
  commands.add("store.save",
               with_strings("store.save", {"name"},
                            [&stores](const auto& v) { return status_answer(stores.save(v[0])); }),
               files);
  commands.add("event.emit", [&events](const Json& arguments, Responder respond) {
    auto event = string_argument("event.emit", arguments, "event");
    if (!event) return respond(std::move(event).take_error());
    events.emit(*event, arguments.value("payload", Json(nullptr)));
    respond(Json(nullptr));
  });
  commands.add("dialog.list_folder",
               with_strings("dialog.list_folder", {"path"},
                            [](const auto& values) { return list_folder(values[0]); }),
               desktop);
  commands.add(
      "opener.open_url",
      with_strings("opener.open_url", {"url"}, [](const auto& v) { return open_url(v[0]); }),
      desktop);
  commands.add("opener.reveal",
               with_strings("opener.reveal", {"path"}, [](const auto& v) { return reveal(v[0]); }),
               desktop);
}

void route_call(const PlatformCommands& platform, AppContext& app, std::string_view name,
                Json arguments, Responder respond) {
  if (platform.dispatch(name, arguments, respond)) return;
  if (app.dispatcher().dispatch(name, std::move(arguments), respond)) return;
  respond(Error{unknown_command_message(name)});
}

}  // namespace zarn
