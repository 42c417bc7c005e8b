/*
 * Checks that the chrome's two GTK entry points refuse to run on a thread other than the marked
 * one, and that the icon lookup finds a real PNG file when the app is not installed.
 */
#include "platform/window_chrome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zarn {
namespace {

TEST(WindowChrome, RefusesToTouchTheWindowOffTheMainThread) {
  mark_gtk_main_thread();
  std::optional<Status> from_worker;
  std::string icon_output;
  // The thread check comes before any use of the window, so null pointers are enough here.
  std::thread worker([&] {
    from_worker = configure_rounded_window(nullptr, nullptr, kWindowCornerRadius);
    ::testing::internal::CaptureStderr();
    // apply_window_icon looks up the icon before it checks the thread, so the expected message
    // also needs the source-tree icon to exist.
    apply_window_icon();
    icon_output = ::testing::internal::GetCapturedStderr();
  });
  worker.join();
  ASSERT_TRUE(from_worker.has_value());
  ASSERT_FALSE(*from_worker);
  EXPECT_EQ(from_worker->error(), "Window setup must run on the main thread");
  EXPECT_EQ(icon_output, "Zarn dock icon setup must run on the main thread\n");
}

TEST(WindowChrome, FindsTheSourceTreeIconWhenNotInstalled) {
  const auto icon = find_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->filename(), "icon.png");
  std::ifstream file(*icon, std::ios::binary);
  std::string signature(8, '\0');
  file.read(signature.data(), 8);
  // The first eight bytes must match the PNG file signature.
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace zarn
