// Secrets the page asks the core to keep, stored in the desktop's Secret Service (GNOME Keyring,
// KWallet...) through libsecret. Every item belongs to one fixed schema and service name, so
// items written by any earlier version are found again; the page's `key` is the item's account
// attribute and the secret is stored as UTF-8 text.
//
// Each call connects (or reuses libsecret's shared connection), does its one lookup, store or
// removal synchronously, and returns. A locked collection is unlocked through the Secret
// Service's own prompt when it has one. No secret value ever appears in a message or a log line.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace zarn {

// The service attribute of every item, a reverse-DNS name of the application.
inline constexpr const char* kSecretServiceName = "dev.zarn.Zarn";

// The stored text, or nothing when there is no item for the key. Messages: "Keychain
// unavailable: <reason>" when no Secret Service answers; "Could not read from the Keychain:
// <reason>".
Result<std::optional<std::string>> secret_get(const std::string& key);

// Creates the item or replaces its secret. Messages: "Keychain unavailable: <reason>"; "Could not
// write to the Keychain: <reason>".
Status secret_set(const std::string& key, const std::string& value);

// Removes the item; a key without an item succeeds too. Messages: "Keychain unavailable:
// <reason>"; "Could not clear the Keychain: <reason>".
Status secret_delete(const std::string& key);

}  // namespace zarn
