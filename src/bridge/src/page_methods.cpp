// The platform operations of the page, one row each.

#include "vantor/bridge/page_methods.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace vantor::bridge {
namespace {

using commands::Args;
using commands::RunsOn;

// The state every operation reaches is the subscription table, the platform, and the app info
// copied in at bind time. The two references must stay valid for as long as the router keeps these
// methods bound.
struct Context {
  EventSubscriptions& subs;
  PagePlatform& platform;
  AppInfo info;
};

// One row of the table holds the name it is bound under and where the router runs it (main loop or
// a thread of its own). It also holds a captureless function given the shared context.
struct Operation {
  std::string_view name;
  RunsOn runs_on;
  void (*run)(Context& c, const Args& a, BridgeReply& reply);
};

// Operations with no result use this. It replies with the error if there is one, and otherwise
// with JSON null.
void null_or(BridgeReply& reply, ErrorOr<void> r) {
  if (r.is_error()) return reply(r.release_error());
  reply(json::Value(nullptr));
}

// `event` must be a non-empty string. The error names the caller, e.g. "event.listen: `event` must
// be a non-empty string".
ErrorOr<std::string> event_name_param(const json::Value& params, std::string_view operation) {
  const json::Value* v = params.find("event");
  if (!v || !v->is_string() || v->as_string().empty())
    return fail(std::string(operation) + ": `event` must be a non-empty string");
  return v->as_string();
}

// What the page may ask of the platform besides the commands: the
// application's name and version, the window and event services, the URL
// opener, the self-update, the restart and the login entry. The file system
// has no operation here (no path is in its scope), and the shell registers
// no keyboard shortcut outside its window.
const Operation kOperations[] = {
    {"app.name", RunsOn::MainLoop, [](Context& c, const Args&, BridgeReply& reply) { reply(json::Value(c.info.name)); }},
    {"app.version", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { reply(json::Value(c.info.version)); }},
    {"event.listen", RunsOn::MainLoop,
     [](Context& c, const Args& a, BridgeReply& reply) {
       auto name = event_name_param(a.params, "event.listen");
       if (name.is_error()) return reply(name.error());
       // The reply is the id that EventSubscriptions::listen handed out; the page passes it back
       // to event.unlisten.
       reply(json::Value(c.subs.listen(std::move(*name))));
     }},
    {"event.unlisten", RunsOn::MainLoop,
     [](Context& c, const Args& a, BridgeReply& reply) {
       auto name = event_name_param(a.params, "event.unlisten");
       if (name.is_error()) return reply(name.error());
       const json::Value* id = a.params.find("id");
       if (!id || !id->is_integer()) return reply(fail(std::string("event.unlisten: `id` must be an integer")));
       // An integer id may be held as either an unsigned or a signed JSON number. Both are read
       // into the int64_t the subscriptions are keyed by.
       int64_t n = id->kind() == json::Value::Kind::UInt ? static_cast<int64_t>(id->as_uint()) : id->as_int();
       // Ending a subscription that is already gone is not an error: the page
       // may unsubscribe while the listen call is still on its way.
       c.subs.unlisten(*name, n);
       reply(json::Value(nullptr));
     }},
    {"window.set_size", RunsOn::MainLoop,
     [](Context& c, const Args& a, BridgeReply& reply) {
       // Width is checked before height, so when both are bad the width error is the one reported.
       // size_param accepts 1 to 100000 and rounds to the nearest integer, so 800.6 becomes 801.
       auto width = size_param(a.params, "width", "window.set_size");
       if (width.is_error()) return reply(width.error());
       auto height = size_param(a.params, "height", "window.set_size");
       if (height.is_error()) return reply(height.error());
       null_or(reply, c.platform.set_window_size(*width, *height));
     }},
    {"window.hide", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { null_or(reply, c.platform.hide_window()); }},
    {"window.start_dragging", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { null_or(reply, c.platform.start_dragging()); }},
    {"window.toggle_maximize", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) {
       // toggle_maximize gives back nothing to check, so the reply is always null.
       c.platform.toggle_maximize();
       reply(json::Value(nullptr));
     }},
    {"opener.open_url", RunsOn::MainLoop,
     [](Context& c, const Args& a, BridgeReply& reply) {
       const json::Value* url = a.params.find("url");
       // The URL is passed on as written; this row checks only that it is a string.
       if (!url || !url->is_string()) return reply(fail(std::string("opener.open_url: `url` must be a string")));
       null_or(reply, c.platform.open_url(url->as_string()));
     }},
    {"updater.check", RunsOn::OwnThread,
     [](Context& c, const Args&, BridgeReply& reply) { reply(c.platform.check_for_update()); }},
    {"updater.download_and_install", RunsOn::OwnThread,
     [](Context& c, const Args&, BridgeReply& reply) { null_or(reply, c.platform.download_and_install_update()); }},
    {"process.restart", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { c.platform.restart(std::move(reply)); }},
    {"autostart.enable", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { null_or(reply, c.platform.set_autostart(true)); }},
    {"autostart.disable", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) { null_or(reply, c.platform.set_autostart(false)); }},
    {"autostart.is_enabled", RunsOn::MainLoop,
     [](Context& c, const Args&, BridgeReply& reply) {
       // An error from the platform is forwarded; otherwise the reply is the boolean itself.
       auto enabled = c.platform.autostart_enabled();
       if (enabled.is_error()) return reply(enabled.error());
       reply(json::Value(*enabled));
     }},
};

}  // namespace

ErrorOr<void> bind_page_operations(BridgeRouter& router, EventSubscriptions& subs, PagePlatform& platform,
                                   AppInfo info) {
  // Every bound method holds this context through a shared_ptr, so it lives as long as the last of
  // them. Each method also captures `op` by reference, which stays valid because kOperations is a
  // namespace-scope array.
  auto context = std::make_shared<Context>(Context{subs, platform, std::move(info)});
  for (const Operation& op : kOperations) {
    // TRY stops at the first name the router refuses and returns that error; rows bound before it
    // stay bound. Each row is admitted through the grants.
    TRY(router.bind(commands::Method{std::string(op.name), {}, commands::Admission::Grants, op.runs_on,
                                     [context, &op](const Args& args, BridgeReply reply) {
                                       // The reply is lent by reference. Most rows call it in
                                       // place, while process.restart moves it out to the
                                       // platform.
                                       op.run(*context, args, reply);
                                     }}));
  }
  return {};
}

}  // namespace vantor::bridge
