// A test library of one function.
extern "C" int SD_FUNCTION()
{
    return 5;
}
