#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The value behind the Internet Options dialog (DefaultConnectionSettings), as Windows writes it: flags (1 direct,
// 2 manual proxy, 4 script, 8 detection), then the proxy, its exceptions and the script's address, each its length
// and its bytes; the rest of the structure, unused by the tests, zeros. Windows only.
inline std::vector<BYTE> internetSettingsBlob(DWORD flags, const std::string& proxy, const std::string& bypass,
                                              const std::string& script) {
    std::vector<BYTE> blob;
    auto add = [&blob](DWORD number) {
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<BYTE>(number >> (8 * i)));
    };
    auto addText = [&](const std::string& text) {
        add(static_cast<DWORD>(text.size()));
        blob.insert(blob.end(), text.begin(), text.end());
    };
    add(0x46); // the settings' version
    add(0);    // how often they were changed
    add(flags);
    addText(proxy);
    addText(bypass);
    addText(script);
    blob.resize(blob.size() + 32);
    return blob;
}
