// Implementation in progress.
#include "lumen_flow.h"
