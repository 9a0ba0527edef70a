// Whole-number ids of the image formats; 0 means "not recognised". There is no id 30.
#pragma once

namespace zet {

enum : int {
  ioUnknown = 0,
  ioTIFF = 1, ioGIF = 2, ioJPEG = 3, ioPCX = 4, ioBMP = 5, ioICO = 6, ioCUR = 7, ioPNG = 8,
  ioWMF = 9, ioEMF = 10, ioTGA = 11, ioPXM = 12, ioJP2 = 13, ioJ2K = 14, ioAVI = 15,
  ioWBMP = 16, ioPS = 17, ioPDF = 18, ioDCX = 19, ioRAW = 20, ioBMPRAW = 21, ioWMV = 22,
  ioMPEG = 23, ioPSD = 24, ioZEV = 25, ioZEN = 26, ioALL = 27, ioDICOM = 28, ioHDP = 29,
  ioSVG = 31, ioDDS = 32, ioHEIF = 33, ioWIC = 34,
};

}  // namespace zet
