#pragma once

// The twenty files of the firmware package, in the order they are written, with the resource ids
// the Windows program holds them under.

#include <array>
#include <string_view>

namespace velto::host {

struct PackageFile {
  int id;
  std::string_view name;
};

inline constexpr std::array<PackageFile, 20> kPackageFiles{{
    {135, "9615-cdp-image-9615-cdp.yaffs2"},
    {136, "9615-cdp-recovery-image-9615-cdp.yaffs2"},
    {137, "9615-cdp-usr-image.usrfs.yaffs2"},
    {138, "9615-cdp-kvodata-image.usrfs.yaffs2"},
    {139, "appsboot.mbn"},
    {140, "armprg.bin"},
    {151, "narmprg.bin"},
    {141, "boot-oe-msm9615.img"},
    {142, "dsp1.mbn"},
    {143, "dsp2.mbn"},
    {144, "efs.mbn"},
    {145, "partition.mbn"},
    {146, "recovery-boot-oe-msm9615.img"},
    {147, "rpm.mbn"},
    {148, "sbl1.mbn"},
    {134, "sbl2.mbn"},
    {132, "SCSI.exe"},
    {133, "setup.exe"},
    {153, "setupOLD.exe"},
    {149, "download.xml"},
}};

inline constexpr int kDownloadXmlId = 149;

}  // namespace velto::host
