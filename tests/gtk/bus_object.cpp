/*
 * Serves one D-Bus object for a test: the constructor connects to the given bus on a private main
 * context, registers the object while that context is thread-default, starts a thread running the
 * context's loop, and only then asks the bus for the well-known name. stop() undoes this in
 * reverse and nulls context_, so the destructor after a failed name request does nothing more.
 */
#include "bus_object.h"

#include <stdexcept>

namespace gtk_test {

BusObject::BusObject(const std::string& bus_address, const char* xml, const char* path,
                     const GDBusInterfaceVTable& vtable, void* data, const char* name) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Method calls are dispatched in the context that is thread-default when the object is registered.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_) {
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    registration_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0], &vtable, data,
                                                      nullptr, nullptr);
  }
  // Popped before the loop thread starts; that thread pushes the context for itself while it runs
  // the loop.
  g_main_context_pop_thread_default(context_);
  // On a failed connection no thread has started and nothing is registered, so only the loop and
  // the context are freed before the throw.
  if (!connection_) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    throw std::runtime_error("cannot reach the session bus: " + message);
  }
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Asks the bus daemon for the name and waits up to 10 s; a null reply means the call failed, and
  // stop() then joins the thread that is already running before the throw.
  GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!owned) {
    stop();
    throw std::runtime_error(std::string("cannot own ") + name);
  }
  g_variant_unref(owned);
}

BusObject::~BusObject() { stop(); }

void BusObject::stop() {
  if (!context_) return;
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  // Quit from inside the loop: a quit that comes before the thread has entered the loop (a
  // test that ends at once, such as a skipped one) is lost, and the join never returns.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
      nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // The join returns once the idle source has run its quit inside the loop.
  if (thread_.joinable()) thread_.join();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  if (node_) g_dbus_node_info_unref(node_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  context_ = nullptr;
}

}  // namespace gtk_test
