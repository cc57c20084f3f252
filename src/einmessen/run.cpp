// Placeholder: the calibration run is written with the camera clock calibration.
#include "kvartet.h"

int32_t runCalibration(OperatorRequest*) { return 0; }
