// Ownership of GLib, GObject and WebKit references.
//
// Every reference the backend acquires is put into one of these at once,
// so no code path can forget an unref. `Owned` takes over a reference the
// caller already holds (a "transfer full" return); `Owned::ref` adds one
// of its own to a borrowed pointer.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace qiron_host::gtk {

template <class T>
struct Unref;

template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* adopted) : p_(adopted) {}
  static Owned ref(T* borrowed) {
    if (borrowed) Unref<T>::ref(borrowed);
    return Owned(borrowed);
  }
  Owned(const Owned& other) : p_(other.p_) {
    if (p_) Unref<T>::ref(p_);
  }
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Owned() {
    if (p_) Unref<T>::unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { Owned().swap(*this); }
  void swap(Owned& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};

// GObject-derived types share g_object_ref/unref.
template <class T>
struct Unref {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <>
struct Unref<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
template <>
struct Unref<WebKitUserScript> {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
template <>
struct Unref<WebKitUserContentFilter> {
  static void ref(WebKitUserContentFilter* p) { webkit_user_content_filter_ref(p); }
  static void unref(WebKitUserContentFilter* p) { webkit_user_content_filter_unref(p); }
};
template <>
struct Unref<WebKitApplicationInfo> {
  static void ref(WebKitApplicationInfo* p) { webkit_application_info_ref(p); }
  static void unref(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};
template <>
struct Unref<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct Unref<GVariant> {
  static void ref(GVariant* p) { g_variant_ref_sink(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
};
template <>
struct Unref<SoupMessageHeaders> {
  static void ref(SoupMessageHeaders* p) { soup_message_headers_ref(p); }
  static void unref(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
};
template <>
struct Unref<GSource> {
  static void ref(GSource* p) { g_source_ref(p); }
  static void unref(GSource* p) { g_source_unref(p); }
};

// A g_malloc'ed text.
class OwnedText {
 public:
  explicit OwnedText(gchar* adopted) : p_(adopted) {}
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { g_free(p_); }
  const gchar* get() const { return p_; }

 private:
  gchar* p_;
};

// A GError out-parameter that frees itself.
class OwnedError {
 public:
  OwnedError() = default;
  OwnedError(const OwnedError&) = delete;
  OwnedError& operator=(const OwnedError&) = delete;
  ~OwnedError() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

}  // namespace qiron_host::gtk
