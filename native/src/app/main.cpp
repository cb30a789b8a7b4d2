// The program's entry: everything happens in app_main.
#include "app.h"

int main() { return qiron_app::app_main(); }
