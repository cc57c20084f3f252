// Placeholder: the editor run is written with the multicam editor.
#include "kvartet.h"

int32_t runEditor(OperatorRequest*) { return 0; }
