#pragma once
// The folder variables fixed at start, for the console tool and the window, on every system.

namespace mv::launcher {

// Makes relative `MARVOLT_HOME` and `MARVOLT_DATA_DIR` absolute in this process's own environment,
// against the folder the launcher was started in. The launcher a self-update relaunches starts in its
// executable's folder and the game in its own, and both inherit this environment: with the relative
// values they would each find other, empty folders. Call first, before the composition reads the
// environment and before any other thread starts.
void make_folder_env_absolute();

}  // namespace mv::launcher
