// The versioned test library: which of these a build exports, and at which
// version, its version script decides.
extern "C" int sd_old()
{
    return 1;
}
extern "C" int sd_new()
{
    return 2;
}
extern "C" int sd_c()
{
    return 3;
}
extern "C" int sd_c9()
{
    return 5;
}
extern "C" int sd_c10()
{
    return 6;
}
extern "C" int sd_cxx()
{
    return 4;
}
