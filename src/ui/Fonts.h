#pragma once

#include <QFont>
#include <QStringList>

#include <thread>

namespace ui {

// The first of the families that the platform has, else its sans-serif, at a height in pixels.
QFont pixelFont(const QStringList& families, int pixelHeight);

// The system's font set-up, done on a thread of its own from its making until its end, while Qt starts: the first
// window's text would wait for it otherwise. On Linux that is fontconfig's configuration and caches, about 4 ms
// here; Windows needs none. End it before the first text is laid out, so that Qt does not do it a second time.
class FontSetUp {
public:
    FontSetUp();
    ~FontSetUp() = default;
    FontSetUp(const FontSetUp&) = delete;
    FontSetUp& operator=(const FontSetUp&) = delete;

private:
    std::jthread m_thread; // none where no thread could be made: Qt then does it itself
};

} // namespace ui
