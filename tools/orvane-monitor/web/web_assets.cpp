#include "web_assets.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace orvane::monitor {
namespace {

struct AssetFile {
  const char* path;  // as requested
  const char* directory;
  const char* file;
  const char* contentType;
};

// The page's own files where the package puts them, else beside the source (a build tree);
// the plot library where Debian's libjs-dygraphs puts it.
constexpr AssetFile kFiles[] = {
    {"/", ORVANE_WEB_ASSETS_DIR, "index.html", "text/html; charset=utf-8"},
    {"/assets/app.js", ORVANE_WEB_ASSETS_DIR, "app.js", "text/javascript; charset=utf-8"},
    {"/assets/style.css", ORVANE_WEB_ASSETS_DIR, "style.css", "text/css; charset=utf-8"},
    {"/assets/dygraph.min.js", ORVANE_DYGRAPHS_DIR, "dygraph.min.js",
     "text/javascript; charset=utf-8"},
    {"/assets/dygraph.min.css", ORVANE_DYGRAPHS_DIR, "dygraph.min.css", "text/css; charset=utf-8"},
};

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LoadedAssets loadWebAssets() {
  LoadedAssets loaded;
  for (const AssetFile& file : kFiles) {
    std::vector<std::string> candidates = {std::string(file.directory) + "/" + file.file};
    if (std::string(file.directory) == ORVANE_WEB_ASSETS_DIR) {
      candidates.push_back(std::string(ORVANE_WEB_SOURCE_ASSETS_DIR) + "/" + file.file);
    }
    std::optional<std::string> body;
    for (const std::string& candidate : candidates) {
      if ((body = readFile(candidate))) break;
    }
    if (!body) {
      loaded.error = "the page's file " + candidates.front() + " is missing";
      return loaded;
    }
    loaded.assets[file.path] = Asset{file.contentType, std::move(*body)};
  }
  return loaded;
}

}  // namespace orvane::monitor
