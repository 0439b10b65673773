/*
 * Picks the transport from the command line, or else from the VTR_TRANSPORT variable, and turns an
 * unknown name into an error that quotes it.
 */
#include "main/transport.hpp"

#include "server/env.hpp"
#include "sablewick/text.hpp"

namespace vantorel {

using sablewick::Error;
using sablewick::unexpected;

sablewick::Expected<Transport, Error> parse_transport(std::string_view value) {
  // Command-line arguments are not guaranteed to be UTF-8; the refusal then shows U+FFFD.
  const std::string text = sablewick::text::utf8_lossy(value);
  // For example " HTTP " becomes "http"; the refusal quotes this normalised text, not the raw
  // argument.
  const std::string normalised = sablewick::text::ascii_lower(sablewick::text::trim(text));
  if (normalised == "stdio") return Transport::Stdio;
  if (normalised == "http") return Transport::Http;
  return unexpected(Error("unknown transport " + sablewick::text::debug_quote(normalised) +
                          "; expected `stdio` or `http`"));
}

sablewick::Expected<Transport, Error> choose_transport(const std::vector<std::string>& args) {
  static constexpr std::string_view kOption = "--transport";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The loop returns at the first match, so a later option is ignored; "--transports" matches
    // neither form because the character after the prefix must be '='.
    if (arg.starts_with(kOption) && arg.size() > kOption.size() && arg[kOption.size()] == '=')
      return parse_transport(arg.substr(kOption.size() + 1));
    if (arg == kOption) {
      // The word after the option is taken as its value even when it starts with "--".
      if (i + 1 == args.size())
        return unexpected(Error("`--transport` requires a value (`stdio` or `http`)"));
      return parse_transport(args[i + 1]);
    }
  }
  auto value = server::env_text("VTR_TRANSPORT");
  if (!value) return unexpected(Error::wrap("reading VTR_TRANSPORT", std::move(value).error()));
  // A failure to read the variable is reported as an error, while an unset variable means stdio.
  if (!*value) return Transport::Stdio;
  return parse_transport(**value);
}

}  // namespace vantorel
