// SPDX-License-Identifier: Apache-2.0
// attemptbuilder.cpp - attempts laid out from their format's row of words.
#include "attemptbuilder.h"

#include "formats.h"
#include "timing.h"
#include "words.h"

using namespace mil1553;

namespace {

// One attempt as it is laid out, word by word along its format's row.
struct Layout {
    const AttemptShape &shape;
    Attempt &attempt;
    const uint8_t traits = format(shape.type).traits;
    uint64_t atUs = shape.startUs;

    void add(uint16_t word)
    {
        attempt.words[attempt.wordCount++] = word;
        atUs += kWordUs;
    }
    void addData(uint16_t count)
    {
        for (uint16_t i = 0; i < count; ++i)
            add(uint16_t(shape.firstDataWord + i));
    }
    uint16_t dataWords(uint16_t command) const
    {
        return shape.dataWords < 0 ? formatDataWords(traits, command) : uint16_t(shape.dataWords);
    }
    // The status word `word` into `index` and `responseTenthsUs`, or the BC's timeout when the
    // RT does not answer; whether it answered.
    bool status(bool answers, uint16_t word, uint16_t &index, uint16_t &responseTenthsUs)
    {
        if (!answers) {
            attempt.errors |= SK_BSW_NO_RESPONSE;
            atUs += shape.timeoutUs;
            return false;
        }
        atUs += shape.responseTenthsUs / 10 - kMeasureBeyondSilenceUs;
        index = attempt.wordCount;
        responseTenthsUs = shape.responseTenthsUs;
        add(word);
        return true;
    }
    // Puts the row's word `word` on the bus; false once an RT does not answer.
    bool put(Word word);
};

bool Layout::put(Word word)
{
    // The data words an RT sends follow the status word of the commanded (transmitting) RT.
    const uint16_t sender = (traits & kRtToRt) ? shape.transmitCommand : shape.command;
    switch (word) {
    case CommandWord:
        add(shape.command);
        return true;
    case TransmitCommandWord:
        add(shape.transmitCommand);
        return true;
    case BcDataWords:
        addData(dataWords(shape.command));
        return true;
    case StatusWord: {
        const uint16_t rt = shape.statusAddress < 0 ? commandRt(sender)
                                                    : uint16_t(shape.statusAddress);
        return status(shape.answered, statusWord(rt, shape.statusBits), attempt.statusIndex,
                      attempt.responseTenthsUs);
    }
    case RtDataWords:
        addData(dataWords(sender));
        return true;
    case ReceiverStatusWord:
        return status(shape.receiverAnswers, statusWord(commandRt(shape.command), 0),
                      attempt.secondStatusIndex, attempt.secondResponseTenthsUs);
    }
    return false;
}

} // namespace

Attempt buildAttempt(const AttemptShape &shape)
{
    Attempt attempt;
    attempt.msgType = shape.type;
    attempt.startUs = shape.startUs;
    Layout layout {shape, attempt};
    const Format &row = format(shape.type);
    for (uint8_t i = 0; i < row.wordCount && layout.put(row.words[i]); ++i) {
    }
    attempt.endUs = layout.atUs;
    return attempt;
}
