// The one header a host includes: every exported facade, abstract base and public
// record of libzemmpgidx.so.
#pragma once

#include "api/ZemApi.h"
#include "api/ZemString.h"
#include "api/ZemMediaTypes.h"
#include "api/ZemMediaInfo.h"
#include "api/ZemTitleInfo.h"
#include "api/ZemVersion.h"
#include "api/ZemMpgIdxWriter.h"
#include "api/ZemEsIndex.h"
#include "api/ZemMediaInfo2.h"
#include "api/ZemDvdReader.h"
#include "api/ZemPlugin.h"
#include "api/ZemPictureReader.h"
#include "api/ZemLinearDecoder.h"
#include "api/ZemMpgIdxReader.h"
#include "api/ZemAudioReader.h"
#include "api/ZemMpgIdxWriter2.h"
#include "api/ZemMpgIdxReader2.h"
