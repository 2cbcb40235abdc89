#include "ButtonImages.h"

#include "Base/Base64.h"
#include "Base/Utils.h"
#include "IO/Path.h"
#include "Imaging/GdiUtils.h"
#include "Imaging/Image.h"

using namespace Quenstrel::Common;

namespace
{

// The record's overlay, or an invalid image when it has none or it cannot be read.
void LoadOverlay(const cString& pFolder, const sActionContext& pRecord, cImage& pOverlay)
{
    pOverlay.Reset();
    // A name that could leave its folder counts as a missing overlay.
    if (!pRecord.mIcon || !ButtonImages::IsPlainFileName(pRecord.mIcon))
        return;
    pOverlay.LoadPng(pFolder + u"\\overlay\\" + pRecord.mIcon.AsWideChar() + u".png");
}

// One state's base image, loaded into pImage (whose pixels it reuses), with the overlay drawn
// over it, as a data URL.
std::string ComposeImage(const cString& pFolder, const sActionContext& pRecord, int pState, cImage& pImage,
                         const cImage& pOverlay)
{
    // The path is joined rather than formatted, so that a long images folder cannot run out of
    // a format slot. A name that could leave its folder counts as a missing image.
    if (ButtonImages::IsPlainFileName(pRecord.mName))
    {
        cString base = pFolder + u"\\button\\general_";
        if (pRecord.mKind == actionDualButton)
            base += u"dual_";
        base += pRecord.mName.AsWideChar();
        base += cUtils::FmtStr(u"_%u%u@2x.png", unsigned((pState >> 1) & 1), unsigned(pState & 1));
        pImage.LoadPng(base);
    }
    else
    {
        pImage.Reset();
    }
    if (pImage.IsValid() && pOverlay.IsValid())
        pImage.Draw(pOverlay, 0, 0, int(pImage.Width()), int(pImage.Height()));

    tArray<unsigned char> bytes;
    pImage.SavePng(bytes);

    std::string url = ButtonImages::kDataUrlPrefix;
    if (bytes.Count() > 0)
        url += cBase64::EncodeS(&bytes[0], bytes.Count()).AsAnsi().View();
    return url;
}

}  // namespace

ButtonImages::ButtonImages(const cString& pImagesFolder) : mFolder(pImagesFolder)
{
    cGdiUtils::Startup();

    cStringArray overlays;
    if (!!mFolder && cPath::FindFiles(mFolder + u"\\overlay\\*.png", overlays, 0, 0, false, true))
    {
        for (int i = 0; i < overlays.Count(); ++i)
            mOverlayNames.push_back(std::string(cPath::FileName(overlays[i]).AsAnsi().View()));
    }
}

ButtonImages::~ButtonImages()
{
    cGdiUtils::Shutdown();
}

int ButtonImages::StateCount(const sActionContext& pRecord)
{
    return pRecord.mKind == actionDualButton ? 4 : 2;
}

bool ButtonImages::IsPlainFileName(const cAString& pName)
{
    if (pName == "." || pName == "..")
        return false;
    for (char c : pName.View())
    {
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

std::string ButtonImages::Compose(const sActionContext& pRecord, int pState) const
{
    cImage image, overlay;
    LoadOverlay(mFolder, pRecord, overlay);
    return ComposeImage(mFolder, pRecord, pState, image, overlay);
}

std::vector<std::string> ButtonImages::ComposeAll(const sActionContext& pRecord) const
{
    // One overlay for every state, and one image buffer reused by each.
    cImage image, overlay;
    LoadOverlay(mFolder, pRecord, overlay);
    std::vector<std::string> urls;
    for (int i = 0; i < StateCount(pRecord); ++i)
        urls.push_back(ComposeImage(mFolder, pRecord, i, image, overlay));
    return urls;
}
