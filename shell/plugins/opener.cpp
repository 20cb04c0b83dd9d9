// "opener": opens addresses in the system's handler, within its scope.
#include <shell/args.hpp>
#include <shell/plugins/opener.hpp>

namespace shell {

bool OpenerScope::allows(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

PluginBuilder opener_plugin() {
  return PluginBuilder("opener").commands([](AppHandle app, Invoke& inv) {
    if (inv.name != "open_url") return Handled::no;
    Args args(inv.name, inv.args, inv.repeats.get());
    auto url = args.required<std::string>("url");
    if (!url) return inv.resolver.reject(url.error().text), Handled::yes;
    auto with = args.optional<std::string>("with");
    if (!with) return inv.resolver.reject(with.error().text), Handled::yes;
    // Choosing the program that opens an address would let a page run any program on the machine.
    if (*with) return inv.resolver.reject("Not allowed to open url " + *url + " with " + **with), Handled::yes;
    if (!OpenerScope::allows(*url)) return inv.resolver.reject("Not allowed to open url " + *url), Handled::yes;
    auto opened = app.opener().open_url(*url);
    if (!opened) return inv.resolver.reject(opened.error().text), Handled::yes;
    inv.resolver.resolve(nullptr);
    return Handled::yes;
  });
}

}  // namespace shell
