// The screens of vesp-check: --help and --version.
#pragma once

namespace vesp {

class Platform;

void show_check_help(Platform& platform);
void show_check_version(Platform& platform);

}  // namespace vesp
