#pragma once

#include <windows.h>

namespace Vemar::Glimmet::Windows {

// The module's two classes. Minted once for this module; they must never change, since the
// registry and the shell's caches name them.
extern const CLSID CLSID_VemarThumbnailProvider; // {98A52F9F-B6BD-494B-8F44-C083BFF2C8BD}
extern const CLSID CLSID_VemarThumbnailHandlerXP; // {A2CC1CB8-5641-4C70-BE9F-084D2ADAB045}

// Interface identifiers the objects answer, as the platform publishes them. Kept here rather than
// taken from the SDK's import libraries, which do not carry all of them for every toolchain.
extern const IID IID_Unknown;
extern const IID IID_ClassFactory;
extern const IID IID_SequentialStream;
extern const IID IID_Stream;
extern const IID IID_Persist;
extern const IID IID_PersistFile;
extern const IID IID_ExtractImage;
extern const IID IID_ThumbnailProvider;
extern const IID IID_InitializeWithStream;
extern const IID IID_Picture;

} // namespace Vemar::Glimmet::Windows
