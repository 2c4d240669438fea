/*
 * Hands the call to the C runtime's _getch; unqualified, it would recurse.
 */
#include "console.h"

#include <conio.h>

int console::_getch() {
    return ::_getch();
}
