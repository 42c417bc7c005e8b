#include "files/secrets.h"

#include <libsecret/secret.h>

#include <memory>

#include "util/text.h"

namespace zarn {
namespace {

const SecretSchema& zarn_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "dev.zarn.Zarn.Secret";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Owns a GError and hands out its message; empty when no error was set.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  bool set() const { return error_ != nullptr; }
  std::string message() const {
    return error_ && error_->message ? decode_utf8_lossy(error_->message) : "unknown error";
  }

 private:
  GError* error_ = nullptr;
};

using ServicePointer = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPointer = std::unique_ptr<GHashTable, HashTableUnref>;

// The Secret Service with an open session, or "Keychain unavailable: …" when there is no bus or
// nothing on it provides the service.
Result<ServicePointer> open_service() {
  GErrorHolder error;
  ServicePointer service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service || error.set()) return Error{"Keychain unavailable: " + error.message()};
  return service;
}

AttributesPointer attributes_for(const std::string& key) {
  return AttributesPointer(secret_attributes_build(&zarn_schema(), "service", kSecretServiceName,
                                                   "account", key.c_str(), nullptr));
}

}  // namespace

Result<std::optional<std::string>> secret_get(const std::string& key) {
  auto service = open_service();
  if (!service) return std::move(service).take_error();
  const auto attributes = attributes_for(key);
  GErrorHolder error;
  std::unique_ptr<SecretValue, SecretValueUnref> value(secret_service_lookup_sync(
      service->get(), &zarn_schema(), attributes.get(), nullptr, error.out()));
  if (error.set()) return Error{"Could not read from the Keychain: " + error.message()};
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(decode_utf8_lossy(std::string_view(bytes, length)));
}

Status secret_set(const std::string& key, const std::string& value) {
  auto service = open_service();
  if (!service) return std::move(service).take_error();
  const auto attributes = attributes_for(key);
  std::unique_ptr<SecretValue, SecretValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = "Zarn: " + key;
  GErrorHolder error;
  const gboolean stored = secret_service_store_sync(
      service->get(), &zarn_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
      secret.get(), nullptr, error.out());
  if (!stored || error.set()) return Error{"Could not write to the Keychain: " + error.message()};
  return {};
}

Status secret_delete(const std::string& key) {
  auto service = open_service();
  if (!service) return std::move(service).take_error();
  const auto attributes = attributes_for(key);
  GErrorHolder error;
  // FALSE without an error means there was nothing to remove, which is what the caller wanted.
  secret_service_clear_sync(service->get(), &zarn_schema(), attributes.get(), nullptr, error.out());
  if (error.set()) return Error{"Could not clear the Keychain: " + error.message()};
  return {};
}

}  // namespace zarn
