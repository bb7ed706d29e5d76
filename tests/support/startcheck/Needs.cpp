// Needs every version of libsdtestver.so.1 and libsdtestmiss.so.1.
extern "C" int sd_new();
extern "C" int sd_c();
extern "C" int sd_c9();
extern "C" int sd_c10();
extern "C" int sd_cxx();
extern "C" int sd_miss();

int main()
{
    return sd_new() + sd_c() + sd_c9() + sd_c10() + sd_cxx() + sd_miss() == 25 ? 0 : 1;
}
