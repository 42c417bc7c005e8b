// The JSON type of the core. Objects keep their keys in insertion order, so every record is
// written with its fields in the order the page and the board file expect.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace zarn {

using Json = nlohmann::ordered_json;

}  // namespace zarn

namespace nlohmann {

// std::optional<T> is JSON null when empty, otherwise T's own form.
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& json, const std::optional<T>& value) {
    if (value) {
      json = *value;
    } else {
      json = nullptr;
    }
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& json, std::optional<T>& value) {
    if (json.is_null()) {
      value.reset();
    } else {
      value = json.template get<T>();
    }
  }
};

}  // namespace nlohmann
