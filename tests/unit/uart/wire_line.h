// A host line for the UART's own tests: bytes to receive, what was sent, and
// every modem-control and format change, all under the test's control.
#pragma once
#include <string>
#include <vector>
#include "platform/words/backend.h"

struct WireLine : HostLine {
    std::string incoming;   // bytes the caller has sent and the UART has not taken
    std::string sent;       // bytes the UART handed on
    bool dcd = true;        // carrier
    bool cts_on = true;     // clear to send
    bool writable = true;   // false: write refuses every byte
    std::vector<std::string> controls;  // each set_control as "DTR RTS" flags, e.g. "10"
    std::vector<std::string> formats;   // each set_format as "9600 8N1"
    bool was_closed = false;
    uint32_t own_speed = 0; // the speed the line runs at by itself; 0: none (a socket)
    uint64_t arrived_us = 0;  // when the line says its bytes came in; 0: it does not say

    size_t read(uint8_t* buf, size_t cap) override {
        size_t n = incoming.size() < cap ? incoming.size() : cap;
        for (size_t i = 0; i < n; i++) buf[i] = static_cast<uint8_t>(incoming[i]);
        incoming.erase(0, n);
        return n;
    }
    bool write(uint8_t b) override {
        if (!writable) return false;
        sent.push_back(static_cast<char>(b));
        return true;
    }
    bool carrier() override { return dcd; }
    bool cts() override { return cts_on; }
    void set_control(bool dtr, bool rts) override {
        controls.push_back(std::string(dtr ? "1" : "0") + (rts ? "1" : "0"));
    }
    void set_format(uint32_t baud, int data_bits, char parity, int stop_bits) override {
        formats.push_back(std::to_string(baud) + " " + std::to_string(data_bits) + parity +
                          std::to_string(stop_bits));
    }
    uint32_t speed() override { return own_speed; }
    uint64_t input_at_us() override { return arrived_us; }
    void close() override { was_closed = true; }
};
