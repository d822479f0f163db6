// shell_xclose WINDOW-ID: asks an X window to close as a window manager does
// when its title bar's close button is pressed (a WM_DELETE_WINDOW message
// of the WM_PROTOCOLS kind), for the tests that drive the program on a real
// X server without a window manager.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: shell_xclose WINDOW-ID\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[1], &end, 0);
  if (!end || *end != '\0' || window == 0) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) return 1;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xcb_window_t(window);
  message.type = atom(c, "WM_PROTOCOLS");
  message.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&message));
  xcb_generic_error_t* error = xcb_request_check(c, sent);
  const int failed = error ? 1 : 0;
  std::free(error);
  xcb_disconnect(c);
  return failed;
}
