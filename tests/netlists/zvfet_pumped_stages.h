// Three copies of a measured-table transistor stage (5 V through 1 kOhm into
// the drain, the gate pumped by 0.3 V at `freq' hertz around 1.5 V) for the
// small-signal mixer check of hb_run.h: stage a carries a small-signal tone
// of 1 V at 1 Hz on its gate, stages p and m the gate bias raised and
// lowered by 1 mV. `kind' names the transistor kind, `data' its data file.
#pragma once
#include <string>
#include <utility>

inline std::string pumped_stages(const std::string &kind, const std::string &data, const std::string &freq)
{
    std::string text = "Options:opt0 ASCII_Rawfile=yes\nmodel m " + kind + " File=\"" + data +
                       "\"\nV_Source:vdd vdd 0 Vdc=5\n";
    for (const auto &[letter, bias] :
         {std::pair<char, const char *>{'a', "1.5 V_USB[0]=1"}, {'p', "1.501"}, {'m', "1.499"}}) {
        const std::string l(1, letter);
        text += "V_Source:vg" + l + " g" + l + " 0 V[1]=0.3 Vdc=" + bias + "\nR:rl" + l + " vdd d" + l +
                " R=1000\nm:X" + l + " d" + l + " g" + l + " 0\n";
    }
    return text + "HB:hb1 Freq=" + freq + " Order=8 SS_Freq=1\n";
}
