#pragma once
// Reader and writer of the older flavour, Mira: a 256-byte file header without signature
// (recognised by its header size 256 and set header size 32), then the sets, each a 32-byte set
// header and D data bytes. Time stamps and the sample rate refer to a fixed 5 MHz clock.
// Contract, ownership and thread-safety as in trbasic.h.
#include <array>

#include "trfile/trbasic.h"

class TTRFileMira : public TTRBasicFile {
public:
    static constexpr int32_t FileHeaderLength = 256;
    static constexpr int32_t SetHeaderLength = 32;
    static constexpr int32_t ClockRate = 5000000;

    explicit TTRFileMira(std::string fileName);
    TTRFileMira(std::string fileName, std::shared_ptr<TFileIO> source);

    bool SeekSet(int32_t n) override;
    bool SeekSample(int32_t n, int32_t k) override;
    int32_t SetCount() const override;
    int32_t MaxSetCount() const override;
    int32_t SamplesPerSet() const override; // D div 2
    int32_t PageSize() const override;      // SamplesPerSet() * 2
    uint8_t BytesPerSample() const override;
    int32_t PreTriggerSamples() const override;
    double TriggerTime() const override;
    // 5,000,000 div the divisor; 0 for a divisor of 0 (such a header has no rate).
    int32_t SampleRate() const override;
    int32_t TimeBase() const override;
    float UpperLimit() const override;
    float LowerLimit() const override;
    bool LimitFlag() const override;
    // 0.0122 mV times the gain factor of index g; indices 6 to 15 continue the 3 dB steps.
    float Scale() const override;
    float SampleOffset() const override;
    uint16_t Channel() const override;
    int32_t TRIndex() const override;
    int64_t TimeStamp() const override;
    int32_t SetHeaderSize() const override;
    uint8_t FileKind() const override;
    // Base CreateNew, a second WriteFileHeader, then Close: the file is closed afterwards.
    bool CreateNew() override;
    bool WriteFileHeader() override;
    void InitFileHeader() override;
    bool ReadFileHeader() override;
    bool HeaderValid() const override;
    bool ReadSetHeader(int32_t n) override;
    bool WriteSetHeader(int32_t n) override;
    void SetTRIndex(int32_t index) override;

    std::span<uint8_t> FileHeaderBytes() override { return FFileHeader; }
    std::span<uint8_t> SetHeaderBytes() override { return FSetHeader; }
    void SetSetCount(int32_t count) override;

    // Typed setters for writers. File header:
    void SetHeaderSizes(uint16_t headerSize, uint16_t setHeaderSize); // 256 and 32 for a valid file
    void SetDataBytes(int32_t dataBytes);                              // D
    void SetRateDivisor(uint8_t divisor);                              // d
    // Set header:
    void SetChannel(uint8_t channel);
    void SetPreTriggerSamples(uint16_t samples);
    void SetTimeStamp(int64_t stamp);
    void SetLimitFlag(bool flag);
    void SetLimitCode(uint8_t code);
    void SetGainIndex(uint8_t index); // 0 ... 15, upper four bits of set header byte 31
    uint8_t GainIndex() const;
    // Gain factor of an index (0 ... 15).
    static float GainFactor(uint8_t index);

protected:
    std::unique_ptr<TTRBasicFile> NewSibling(std::shared_ptr<TFileIO> source) const override;
    int64_t SetPosition(int32_t n) const override;

private:
    std::array<uint8_t, FileHeaderLength> FFileHeader{};
    std::array<uint8_t, SetHeaderLength> FSetHeader{};
};
