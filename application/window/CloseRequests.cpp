#include "window/CloseRequests.h"

#include <QGuiApplication>

#ifdef TARNWELL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace tarnwell::closeRequests {

#ifdef TARNWELL_HAVE_XCB
namespace {

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace
#endif

bool isCloseRequest(const QByteArray& eventType, void* message) {
#ifdef TARNWELL_HAVE_XCB
  if (eventType != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->format != 32) return false;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return false;
  // Asked once: the names stand for the same atoms as long as the display.
  static const xcb_atom_t protocols = atomNamed(x11->connection(), "WM_PROTOCOLS");
  static const xcb_atom_t deleteWindow = atomNamed(x11->connection(), "WM_DELETE_WINDOW");
  return protocols != XCB_ATOM_NONE && client->type == protocols && client->data.data32[0] == deleteWindow;
#else
  Q_UNUSED(eventType);
  Q_UNUSED(message);
  return false;
#endif
}

}  // namespace tarnwell::closeRequests
