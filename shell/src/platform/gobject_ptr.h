/*
 * Smart pointers that tie GLib memory and references to C++ scope. GObjectPtr counts through the
 * object itself, so copies share it and each copy holds one reference; the other aliases are
 * unique_ptrs with the matching GLib release function.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace cartola::platform {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr share(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }
    // The source is left null, so its destructor drops nothing.
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_object, nullptr));
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            g_object_ref(m_object);
        }
    }
    GObjectPtr& operator=(const GObjectPtr& other) {
        // share() takes the new reference before the old one is dropped, so an object kept alive
        // only through the old one survives the assignment.
        if (this != &other) {
            *this = share(other.m_object);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The caller becomes the owner of the reference and must drop it.
    T* release() { return std::exchange(m_object, nullptr); }
    // Takes over the caller's reference without adding one, so `object` must come with its own.
    void reset(T* object = nullptr) {
        if (m_object != nullptr) {
            g_object_unref(m_object);
        }
        m_object = object;
    }

  private:
    // Private, so that callers have to say whether they adopt or share.
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Drops one reference but does not sink a floating one. A floating variant held here must not also
// go to a call that consumes it, or its single reference would be dropped twice.
struct GVariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

}  // namespace cartola::platform
