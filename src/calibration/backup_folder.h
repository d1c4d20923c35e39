#pragma once

// The calibration backup folder on the PC: reading its files with bounds (backup_files.h),
// building a new backup beside the old one and swapping it in whole (backup_staging.h), and
// checking a folder before anything of it goes into a router (backup_check.h). A restore reads a
// working copy, so that the user's folder is never touched.

#include "calibration/backup_check.h"
#include "calibration/backup_files.h"
#include "calibration/backup_staging.h"
