// Stands where a planted updater library would: loading it is the fault.
extern "C" __declspec(dllexport) void win_sparkle_init() {}
