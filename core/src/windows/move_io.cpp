#include "quenlith/file_system.h"
