// Secrets the page asks the core to keep, stored in the desktop's Secret Service (GNOME Keyring,
// KWallet...) through libsecret. Every item belongs to one fixed schema and service name, so
// items written by any earlier version are found again; the page's `key` is the item's account
// attribute and the secret is stored as UTF-8 text.
//
// Each call connects (or reuses libsecret's shared connection), does its one lookup, store or
// removal, and returns. A locked collection is unlocked through the Secret Service's own prompt
// when it has one. No secret value ever appears in a message or a log line.
//
// A session bus may accept a connection and then never answer. So the Secret Service is only ever
// called from one thread of this module's own, and a call waits for it at most `limit`: then it
// fails with "Keychain did not answer within 10 seconds" (the limit as given), and libsecret's
// call is cancelled where libsecret lets it be. While that thread is still held by a call that
// was given up on, later calls fail with the same message at once instead of queueing behind it.
// The thread is never joined: a process may end while it still waits on the bus.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/result.h"

namespace zarn {

// The service attribute of every item, a reverse-DNS name of the application.
inline constexpr const char* kSecretServiceName = "dev.zarn.Zarn";

inline constexpr std::chrono::milliseconds kKeychainTimeLimit = std::chrono::seconds(10);

// The stored text, or nothing when there is no item for the key. Messages: "Keychain
// unavailable: <reason>" when there is no Secret Service; "Could not read from the Keychain:
// <reason>"; "Keychain did not answer within <limit>".
Result<std::optional<std::string>> secret_get(const std::string& key,
                                              std::chrono::milliseconds limit = kKeychainTimeLimit);

// Creates the item or replaces its secret. Messages: "Keychain unavailable: <reason>"; "Could not
// write to the Keychain: <reason>"; "Keychain did not answer within <limit>".
Status secret_set(const std::string& key, const std::string& value,
                  std::chrono::milliseconds limit = kKeychainTimeLimit);

// Removes the item; a key without an item succeeds too. Messages: "Keychain unavailable:
// <reason>"; "Could not clear the Keychain: <reason>"; "Keychain did not answer within <limit>".
Status secret_delete(const std::string& key, std::chrono::milliseconds limit = kKeychainTimeLimit);

// For a process that is stopping: every call waiting for the Secret Service now fails at once
// with "Zarn is shutting down", so that none holds up the exit. Later calls run as usual (and
// fail at once while the keychain thread is held by a call given up on).
void stop_waiting_for_keychain();

}  // namespace zarn
