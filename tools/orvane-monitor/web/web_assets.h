// The page's files, read once at the start and served from memory by name: a request can only
// ever get one of these, whatever its path says.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane::monitor {

struct Asset {
  std::string contentType;
  std::string body;
};

// URL path ("/", "/assets/app.js") to file. An error line when a file is missing.
struct LoadedAssets {
  std::map<std::string, Asset, std::less<>> assets;
  std::string error;
};
LoadedAssets loadWebAssets();

}  // namespace orvane::monitor
