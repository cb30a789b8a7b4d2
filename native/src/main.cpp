// The program's entry: everything happens in app_main.
#include "lib/app.h"

int main() { return qiron_lib::app_main(); }
