#include "files/secrets.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// One call to the Secret Service, run on the keychain thread. `run` keeps its own result; `done`
// and `abandoned` are guarded by the keychain thread's mutex.
struct KeychainCall {
  explicit KeychainCall(std::function<void(GCancellable*)> work)
      : run(std::move(work)), cancellable(g_cancellable_new()) {}
  ~KeychainCall() { g_object_unref(cancellable); }
  KeychainCall(const KeychainCall&) = delete;
  KeychainCall& operator=(const KeychainCall&) = delete;

  std::function<void(GCancellable*)> run;
  GCancellable* cancellable;
  bool done = false;
  bool abandoned = false;  // its caller stopped waiting: not to be started, if it has not been
};

enum class KeychainWait { kAnswered, kTimedOut, kStopping };

// The one thread that talks to the Secret Service, started at the first call. Never destroyed,
// since its thread may still be inside libsecret when the process exits.
class KeychainThread {
 public:
  static KeychainThread& instance() {
    static KeychainThread* const thread = new KeychainThread;
    return *thread;
  }

  KeychainWait run(const std::shared_ptr<KeychainCall>& call, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    if (running_ && running_->abandoned) return KeychainWait::kTimedOut;
    const uint64_t stops_before = stops_;
    if (!started_) {
      std::thread([this] { serve(); }).detach();
      started_ = true;
    }
    queue_.push_back(call);
    changed_.notify_all();
    changed_.wait_until(lock, deadline, [&] { return call->done || stops_ != stops_before; });
    if (call->done) return KeychainWait::kAnswered;
    call->abandoned = true;
    const KeychainWait wait =
        stops_ != stops_before ? KeychainWait::kStopping : KeychainWait::kTimedOut;
    lock.unlock();
    // Outside the lock: cancelling runs libsecret's handlers on this thread.
    g_cancellable_cancel(call->cancellable);
    return wait;
  }

  void stop_waiting() {
    {
      std::lock_guard lock(mutex_);
      ++stops_;
    }
    changed_.notify_all();
  }

 private:
  KeychainThread() = default;

  void serve() {
    for (;;) {
      std::shared_ptr<KeychainCall> call;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        call = std::move(queue_.front());
        queue_.pop_front();
        if (call->abandoned) continue;
        running_ = call;
      }
      call->run(call->cancellable);
      {
        std::lock_guard lock(mutex_);
        call->done = true;
        running_.reset();
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything below and the `done` and `abandoned` of every call
  std::condition_variable changed_;  // a call queued or done, or a stop
  std::deque<std::shared_ptr<KeychainCall>> queue_;
  std::shared_ptr<KeychainCall> running_;
  bool started_ = false;
  uint64_t stops_ = 0;  // how many times stop_waiting was called
};

std::string describe_limit(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 != 0) return std::to_string(count) + " milliseconds";
  return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

// Runs `work` on the keychain thread and answers what it answered, unless the limit passed first
// or the process is stopping.
template <typename T>
Result<T> with_time_limit(std::function<Result<T>(GCancellable*)> work,
                          std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::optional<Result<T>>>();
  auto call =
      std::make_shared<KeychainCall>([answer, work = std::move(work)](GCancellable* cancellable) {
        answer->emplace(work(cancellable));
      });
  switch (KeychainThread::instance().run(call, limit)) {
    case KeychainWait::kAnswered:
      return std::move(**answer);
    case KeychainWait::kTimedOut:
      return Error{"Keychain did not answer within " + describe_limit(limit)};
    case KeychainWait::kStopping:
      break;
  }
  return Error{"Zarn is shutting down"};
}

// The Secret Service with an open session, or "Keychain unavailable: …" when there is no bus or
// nothing on it provides the service.
Result<ServicePointer> open_service(GCancellable* cancellable) {
  GErrorHolder error;
  ServicePointer service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
  if (!service || error.set()) return Error{"Keychain unavailable: " + error.message()};
  return service;
}

AttributesPointer attributes_for(const std::string& key) {
  return AttributesPointer(secret_attributes_build(&zarn_schema(), "service", kSecretServiceName,
                                                   "account", key.c_str(), nullptr));
}

}  // namespace

Result<std::optional<std::string>> secret_get(const std::string& key,
                                              std::chrono::milliseconds limit) {
  using Answer = std::optional<std::string>;
  return with_time_limit<Answer>(
      [key](GCancellable* cancellable) -> Result<Answer> {
        auto service = open_service(cancellable);
        if (!service) return std::move(service).take_error();
        const auto attributes = attributes_for(key);
        GErrorHolder error;
        std::unique_ptr<SecretValue, SecretValueUnref> value(secret_service_lookup_sync(
            service->get(), &zarn_schema(), attributes.get(), cancellable, error.out()));
        if (error.set()) return Error{"Could not read from the Keychain: " + error.message()};
        if (!value) return Answer();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return Answer(decode_utf8_lossy(std::string_view(bytes, length)));
      },
      limit);
}

Status secret_set(const std::string& key, const std::string& value,
                  std::chrono::milliseconds limit) {
  return with_time_limit<void>(
      [key, value](GCancellable* cancellable) -> Status {
        auto service = open_service(cancellable);
        if (!service) return std::move(service).take_error();
        const auto attributes = attributes_for(key);
        std::unique_ptr<SecretValue, SecretValueUnref> secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        const std::string label = "Zarn: " + key;
        GErrorHolder error;
        const gboolean stored = secret_service_store_sync(
            service->get(), &zarn_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), secret.get(), cancellable, error.out());
        if (!stored || error.set()) {
          return Error{"Could not write to the Keychain: " + error.message()};
        }
        return {};
      },
      limit);
}

Status secret_delete(const std::string& key, std::chrono::milliseconds limit) {
  return with_time_limit<void>(
      [key](GCancellable* cancellable) -> Status {
        auto service = open_service(cancellable);
        if (!service) return std::move(service).take_error();
        const auto attributes = attributes_for(key);
        GErrorHolder error;
        // FALSE without an error means there was nothing to remove, which is what the caller
        // wanted.
        secret_service_clear_sync(service->get(), &zarn_schema(), attributes.get(), cancellable,
                                  error.out());
        if (error.set()) return Error{"Could not clear the Keychain: " + error.message()};
        return {};
      },
      limit);
}

void stop_waiting_for_keychain() {
  KeychainThread::instance().stop_waiting();
}

}  // namespace zarn
