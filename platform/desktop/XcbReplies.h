// What the desktop layer's xcb clients share: the library's replies and
// errors are the caller's to free(), and atoms are looked up in one batch.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// The atoms named, all asked for before the first answer is awaited;
// XCB_ATOM_NONE for one that got no answer.
template <std::size_t Count>
std::array<xcb_atom_t, Count> internAtoms(xcb_connection_t* connection, const std::array<const char*, Count>& names) {
    std::array<xcb_intern_atom_cookie_t, Count> cookies{};
    for (std::size_t i = 0; i < Count; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, Count> atoms{};
    for (std::size_t i = 0; i < Count; ++i) {
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return atoms;
}

}  // namespace platform
