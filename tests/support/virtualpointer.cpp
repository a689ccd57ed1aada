// A pointer device for the Wayland test desktop. A headless compositor has no
// input devices, and clients see pointer events only while the seat has one:
// this program adds one and keeps it for as long as it runs, driven by one
// command per line on standard input, each answered on standard output by
// "ok" once the compositor has handled it, or by "error: ...":
//   move X Y           absolute move to X,Y in layout coordinates (logical pixels;
//                      fractions allowed), whatever outputs exist at that moment
//   press BUTTON       BUTTON is left, right, middle or an evdev code
//   release BUTTON
//   sync               a round trip, nothing else
// It prints "ready" once the device exists and ends at the end of its input.

#include "inputcodes.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <list>
#include <sstream>
#include <string>

namespace {

struct Output
{
    uint32_t name = 0;
    wl_output *output = nullptr;
    zxdg_output_v1 *xdgOutput = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct State
{
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    zxdg_output_manager_v1 *outputManager = nullptr;
    std::list<Output> outputs;
};

void logicalPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
{
    auto *output = static_cast<Output *>(data);
    output->x = x;
    output->y = y;
}

void logicalSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
{
    auto *output = static_cast<Output *>(data);
    output->width = width;
    output->height = height;
}

void ignoreDone(void *, zxdg_output_v1 *) {}
void ignoreName(void *, zxdg_output_v1 *, const char *) {}

const zxdg_output_v1_listener xdgOutputListener = {logicalPosition, logicalSize, ignoreDone, ignoreName, ignoreName};

void watchOutput(State &state, Output &output)
{
    if (!state.outputManager || output.xdgOutput)
        return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(state.outputManager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
}

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto &state = *static_cast<State *>(data);
    const std::string kind = interface;
    if (kind == wl_seat_interface.name && !state.seat) {
        state.seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
        state.manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (kind == zxdg_output_manager_v1_interface.name) {
        state.outputManager = static_cast<zxdg_output_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 2)));
        for (Output &output : state.outputs)
            watchOutput(state, output);
    } else if (kind == wl_output_interface.name) {
        Output &output = state.outputs.emplace_back();
        output.name = name;
        output.output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        watchOutput(state, output);
    }
}

void globalRemove(void *data, wl_registry *, uint32_t name)
{
    auto &state = *static_cast<State *>(data);
    for (auto it = state.outputs.begin(); it != state.outputs.end(); ++it) {
        if (it->name != name)
            continue;
        if (it->xdgOutput)
            zxdg_output_v1_destroy(it->xdgOutput);
        wl_output_destroy(it->output);
        state.outputs.erase(it);
        return;
    }
}

const wl_registry_listener registryListener = {global, globalRemove};

uint32_t nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The compositor maps an absolute position onto the box around all outputs;
// sub-pixel positions are kept by counting in eighths of a logical pixel.
std::string move(State &state, wl_display *display, zwlr_virtual_pointer_v1 *pointer, double x, double y)
{
    // Twice: outputs announced by the first round trip describe themselves in the second.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (state.outputs.empty())
        return "error: no outputs";
    int32_t left = std::numeric_limits<int32_t>::max(), top = left;
    int32_t right = std::numeric_limits<int32_t>::min(), bottom = right;
    for (const Output &output : state.outputs) {
        left = std::min(left, output.x);
        top = std::min(top, output.y);
        right = std::max(right, output.x + output.width);
        bottom = std::max(bottom, output.y + output.height);
    }
    if (right <= left || bottom <= top)
        return "error: outputs without size";
    if (x < left || x > right || y < top || y > bottom)
        return "error: outside the outputs";
    constexpr double steps = 8;
    zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(),
        uint32_t(std::lround((x - left) * steps)), uint32_t(std::lround((y - top) * steps)),
        uint32_t((right - left) * steps), uint32_t((bottom - top) * steps));
    zwlr_virtual_pointer_v1_frame(pointer);
    return "ok";
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::cerr << "virtual_pointer: no Wayland display\n";
        return 1;
    }
    State state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &state);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!state.manager) {
        std::cerr << "virtual_pointer: the compositor offers no virtual pointers\n";
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(state.manager, state.seat);
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer;
        if (command == "move") {
            double x = 0, y = 0;
            answer = (words >> x >> y) ? move(state, display, pointer, x, y) : "error: move X Y";
        } else if (command == "press" || command == "release") {
            std::string name;
            uint32_t code = 0;
            if (words >> name && InputCodes::button(name, code)) {
                zwlr_virtual_pointer_v1_button(pointer, nowMs(), code,
                    command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
                zwlr_virtual_pointer_v1_frame(pointer);
                answer = "ok";
            } else {
                answer = "error: " + command + " left|right|middle|CODE";
            }
        } else if (command == "sync") {
            answer = "ok";
        } else {
            answer = "error: unknown command";
        }
        if (wl_display_roundtrip(display) < 0) {
            std::cerr << "virtual_pointer: the compositor closed the connection\n";
            return 1;
        }
        std::cout << answer << std::endl;
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
