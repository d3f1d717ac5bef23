// Saves the configuration of a base directory over and over, as the console
// does at each Save, until it is killed: the end-to-end tests kill it in the
// middle of saves and look at what a start then finds beside config.xml.
//
//   e2e_save_loop BASE_DIR
//
// Prints "saving" on standard output once the first save has begun.
#include <cstdio>

#include "config/config_xml.h"
#include "config/site_config.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_save_loop BASE_DIR\n");
    return 2;
  }
  static bastivo::SiteConfig config;
  bastivo::config_init(&config, argv[1]);
  if (bastivo::config_load("config.xml", config) != 0) return 1;
  const std::string path = config.config_path;
  std::puts("saving");
  std::fflush(stdout);
  for (;;) {
    if (bastivo::config_save(path.c_str(), config) < 0) return 1;
  }
}
