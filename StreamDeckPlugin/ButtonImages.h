// ButtonImages: the button images the plugin sends with "setImage". Each state's image is the
// state's base image from the images folder's "button" subfolder with the record's icon, one of
// the "overlay" subfolder's images, drawn over it scaled to its size, as a PNG data URL. Built
// with the plugin object: it starts the image module for the process (so one object at a time),
// and lists the overlay names the Property Inspector offers.
//
// Threads: after construction nothing changes; composing only reads files, so it may run on
// any thread, and QuenstrelDeckPlugin calls it under its lock.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ActionRecords.h"
#include "Base/String.h"

class ButtonImages
{
public:
    // The prefix of every image; a state whose image cannot be made sends it alone.
    static constexpr const char* kDataUrlPrefix = "data:image/png;base64,";

    // pImagesFolder: the folder that holds "button" and "overlay", in library form.
    explicit ButtonImages(const Quenstrel::Common::cString& pImagesFolder);
    ~ButtonImages();
    ButtonImages(const ButtonImages&) = delete;
    ButtonImages& operator=(const ButtonImages&) = delete;

    const Quenstrel::Common::cString& Folder() const { return mFolder; }
    // The overlay names (files "*.png" of the overlay folder without extension, sorted), or
    // null when the folder holds none.
    const nlohmann::json& OverlayNames() const { return mOverlayNames; }

    // The number of Stream Deck states of a button record: 4 for a dual button, else 2.
    static int StateCount(const sActionContext& pRecord);
    // The data URL of one state's image with the record's current icon.
    std::string Compose(const sActionContext& pRecord, int pState) const;
    // The data URLs of every state, in state order, loading the overlay once.
    std::vector<std::string> ComposeAll(const sActionContext& pRecord) const;

    // True for a name that may stand alone as a file name: no "/", "\", ":" or NUL, not "."
    // or "..". Icon and button names from outside go into image paths only when it holds.
    static bool IsPlainFileName(const Quenstrel::Common::cAString& pName);

private:
    Quenstrel::Common::cString mFolder;
    nlohmann::json mOverlayNames;
};
