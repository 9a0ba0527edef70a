/*
 * Checks TIOParams on its own: constructor defaults taken from the global settings and an attached
 * bitmap, setters that copy one value into several format fields, the partial clearing of
 * ResetInfo, the size-driven choices of OptimizeLoadingParams, EXIF date conversion and DoProgress
 * throttling. The tests share the process-wide ZEGlobalSettings, so the test that changes it puts
 * each value back before asserting.
 */
#include <gtest/gtest.h>

#include "imaging/params.h"

namespace zet {
namespace {

TEST(ParamsTest, DefaultsFollowGlobalSettingsAndAttachedBitmap) {
  TZEBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(7, 5, ze24RGB));
  // Passing the bitmap makes the constructor take its 7x5 size and describe its 24-bit RGB layout
  // as three 8-bit samples.
  TIOParams params(&bitmap);
  EXPECT_EQ(params.Width, 7);
  EXPECT_EQ(params.Height, 5);
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 300);
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
  EXPECT_EQ(params.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(params.ICO_BitCount[0], 8);
  // Only the first ICO_BitCount entry is filled; the second stays 0.
  EXPECT_EQ(params.ICO_BitCount[1], 0);
  EXPECT_EQ(params.PS_Title, "No Title");
  EXPECT_GT(params.TGA_Date, 40000);  // today, well after 2009
  EXPECT_TRUE(params.GetMetaData);

  // Without a bitmap the size stays zero.
  TIOParams detached;
  EXPECT_EQ(detached.Width, 0);
  EXPECT_EQ(detached.Height, 0);

  // SetDefaultParams reads the globals when it is called, so they are changed just before the call
  // and restored right after. Later tests then see the usual 300 DPI even if an expectation below
  // fails.
  ZEGlobalSettings().DefaultDPIX = 96;
  ZEGlobalSettings().IOParamDefaults.EnableAdjustOrientation = true;
  detached.SetDefaultParams();
  ZEGlobalSettings().DefaultDPIX = 300;
  ZEGlobalSettings().IOParamDefaults.EnableAdjustOrientation = false;
  EXPECT_EQ(detached.DpiX(), 96);
  // The default DPI is copied into the EXIF resolution as well.
  EXPECT_EQ(detached.EXIF_XResolution, 96);
  EXPECT_TRUE(detached.JPEG_EnableAdjustOrientation);
}

TEST(ParamsTest, LinkedSettersMoveTheirFormatFields) {
  TIOParams p;
  // SetImageIndex writes one index into each multi-image format's own field, and SetImageCount
  // does the same for every count field.
  p.SetImageIndex(3);
  for (int v :
       {p.GIF_ImageIndex, p.TIFF_ImageIndex, p.DCX_ImageIndex, p.ICO_ImageIndex, p.CUR_ImageIndex})
    EXPECT_EQ(v, 3);
  p.SetImageCount(9);
  for (int v : {p.TIFF_ImageCount, p.GIF_ImageCount, p.AVI_FrameCount, p.MEDIAFILE_FrameCount})
    EXPECT_EQ(v, 9);
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation && p.JPEG_EnableAdjustOrientation);
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail && p.RAW_GetExifThumbnail && p.ZEN_GetThumbnail);
  p.SetDpi(150);
  EXPECT_EQ(p.EXIF_XResolution, 150);
  EXPECT_EQ(p.EXIF_YResolution, 150);
  // SetDpiY changes only the vertical resolution; DpiX keeps the 150 from SetDpi.
  p.SetDpiY(75);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.EXIF_YResolution, 75);
}

TEST(ParamsTest, ResetInfoClearsPerFileInformationOnly) {
  TIOParams p;
  p.SetImageIndex(4);
  p.Width = 10;
  p.PXM_Comments = {"made by hand"};
  p.GIF_Comments = {"hello"};
  p.EXIF_DateTime = "2020:01:02 03:04:05";
  p.DICOM_RescaleSlope = 2.5;

  // The ioResetEXIF mask clears only EXIF fields; the comments and the DICOM slope survive.
  p.ResetInfo(ioResetEXIF);
  EXPECT_TRUE(p.EXIF_DateTime.empty());
  EXPECT_EQ(p.PXM_Comments.size(), 1u);
  EXPECT_EQ(p.DICOM_RescaleSlope, 2.5);

  // A zero mask resets every per-file field, returning DICOM_RescaleSlope to 1, but keeps the
  // image index and Width.
  p.ResetInfo(0);
  EXPECT_TRUE(p.PXM_Comments.empty());
  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_EQ(p.DICOM_RescaleSlope, 1.0);
  EXPECT_EQ(p.ImageIndex(), 4);
  EXPECT_EQ(p.Width, 10);
}

TEST(ParamsTest, OptimizeLoadingParams) {
  struct Case {
    int w, h;
    bool allow;
    bool jpegThumb;
    TIOJPEGDCTMethod method;
    TIOJPEGScale scale;
    bool rawHalf, rawJpeg, rawThumb, zenThumb;
  };
  // At 200x200 the allow flag changes only the JPEG EXIF thumbnail, and 250x250 already switches
  // to the slow DCT. RAW's EXIF thumbnail is taken only at 150x100, and 1400x900 still halves RAW.
  // 1920x1080 and 0x0 turn off every shortcut, and only 0x0 picks full-size JPEG scaling.
  const Case cases[] = {
      {200, 200, true, true, ioJPEG_IFAST, ioJPEG_AUTOCALC, true, true, false, true},
      {200, 200, false, false, ioJPEG_IFAST, ioJPEG_AUTOCALC, true, true, false, true},
      {250, 250, true, false, ioJPEG_ISLOW, ioJPEG_AUTOCALC, true, true, false, true},
      {150, 100, true, true, ioJPEG_IFAST, ioJPEG_AUTOCALC, true, true, true, true},
      {1400, 900, true, false, ioJPEG_ISLOW, ioJPEG_AUTOCALC, true, false, false, false},
      {1920, 1080, true, false, ioJPEG_ISLOW, ioJPEG_AUTOCALC, false, false, false, false},
      {0, 0, true, false, ioJPEG_ISLOW, ioJPEG_FULLSIZE, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " allow=" << c.allow);
    TIOParams p;
    p.SetGetThumbnail(true);  // the no-size case must clear it
    p.OptimizeLoadingParams(c.w, c.h, c.allow);
    EXPECT_EQ(p.JPEG_GetExifThumbnail, c.jpegThumb);
    EXPECT_EQ(p.JPEG_DCTMethod, c.method);
    EXPECT_EQ(p.JPEG_Scale, c.scale);
    EXPECT_EQ(p.RAW_HalfSize, c.rawHalf);
    EXPECT_EQ(p.RAW_GetEmbeddedJpeg, c.rawJpeg);
    EXPECT_EQ(p.RAW_GetExifThumbnail, c.rawThumb);
    EXPECT_EQ(p.ZEN_GetThumbnail, c.zenThumb);
    // The method also records the requested size in Width and Height.
    EXPECT_EQ(p.Width, c.w);
    EXPECT_EQ(p.Height, c.h);
  }
}

TEST(ParamsTest, ExifDatesConvert) {
  // 2 January 1900 is day 3; 1 January 2000 is day 36526.
  EXPECT_DOUBLE_EQ(ExifDateToDateTime("1900:01:02 00:00:00"), 3);
  // The time of day becomes the fraction: noon adds 0.5.
  EXPECT_DOUBLE_EQ(ExifDateToDateTime("2000:01:01 12:00:00"), 36526.5);
  // Surrounding spaces are trimmed and a valid leap day is accepted; 06:00 adds 0.25.
  EXPECT_DOUBLE_EQ(ExifDateToDateTime("  2024:02:29 06:00:00 "), 45351.25);
  // Every malformed or out-of-range string yields 0, including a missing time part, an impossible
  // leap day and negative fields.
  for (const char* bad :
       {"", "   ", "0000:00:00 00:00:00", "2023:02:29 00:00:00", "2020:13:01 00:00:00",
        "2020:01:01", "abcd:ef:gh ij:kl:mn", "2020:01:01 25:00:00", "2020:-1:01 00:00:00"})
    EXPECT_EQ(ExifDateToDateTime(bad), 0) << bad;

  TIOParams p;
  p.EXIF_DateTimeOriginal = "2000:01:01 12:00:00";
  // The accessors ending in 2 parse the matching string field; the empty EXIF_DateTime gives 0.
  EXPECT_DOUBLE_EQ(p.EXIF_DateTimeOriginal2(), 36526.5);
  EXPECT_EQ(p.EXIF_DateTime2(), 0);
}

TEST(ParamsTest, ProgressReportsChangesAndAbort) {
  bool aborting = false;
  std::vector<int> seen;
  TProgressRec rec;
  rec.Aborting = &aborting;
  rec.fOnProgress = [&](void*, int percent) { seen.push_back(percent); };
  // per1 is the percent each row adds: with 300 rows each row adds a third, so the whole percent
  // rises every three rows.
  rec.per1 = 100.0 / 300;
  for (int row = 0; row < 300; ++row) ASSERT_TRUE(DoProgress(rec, row));
  // The callback fires only when the whole percent changes, so 300 rows give 100 calls, 0 through
  // 99.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 99);
  aborting = true;
  // Once the flag behind Aborting is set, DoProgress returns false. SetAborting sets that flag
  // through the record, which IsAborting then reports.
  EXPECT_FALSE(DoProgress(rec, 300));
  SetAborting(rec);
  EXPECT_TRUE(IsAborting(rec));
}

}  // namespace
}  // namespace zet
