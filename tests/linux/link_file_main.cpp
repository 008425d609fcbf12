// tarvok_link_file's main: the desktop part linked in, called directly.
#include "tarvok_desktop.h"

int main(int argc, char** argv)
{
    return tarvok_desktop_main(argc, argv);
}
