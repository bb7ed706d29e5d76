// A plugin that needs libsdtestver.so.1, libsdtestmiss.so.1 and
// libsdtestplug.so.1.
extern "C" int sd_old();
extern "C" int sd_miss();
extern "C" int sd_plug();

extern "C" int sd_platform_probe()
{
    return sd_old() + sd_miss() + sd_plug();
}
