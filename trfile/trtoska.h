#pragma once
// Reader and writer of the newer flavour, Toska: a 1024-byte file header with identification
// text and version, an extra area, then the sets, each a 128-byte set header and a page of
// PageSize() bytes. The acquisition appends sets and raises the set count at offset 332; a reader
// sees new sets after ReadFileHeader. Contract, ownership and thread-safety as in trbasic.h.
#include <array>

#include "trfile/trbasic.h"

class TTRFileToska : public TTRBasicFile {
public:
    static constexpr int32_t FileHeaderLength = 1024;
    static constexpr int32_t SetHeaderLength = 128;
    static constexpr uint16_t FormatVersion = 256;
    static constexpr uint16_t DefaultExtraAreaSize = 36864;
    // Identification text at offset 0, NUL-terminated (33 characters).
    static const char Signature[];

    explicit TTRFileToska(std::string fileName);
    TTRFileToska(std::string fileName, std::shared_ptr<TFileIO> source);

    bool SeekSet(int32_t n) override;
    bool SeekSample(int32_t n, int32_t k) override;
    int32_t SetCount() const override;
    int32_t MaxSetCount() const override; // max(second count at 368, SetCount())
    int32_t SamplesPerSet() const override;
    int32_t PageSize() const override;
    uint8_t BytesPerSample() const override; // always 2; header byte 340 only places samples
    int32_t PreTriggerSamples() const override;
    double TriggerTime() const override;
    int32_t SampleRate() const override;
    int32_t TimeBase() const override; // 10,000,000 when the field is 0
    float UpperLimit() const override;
    float LowerLimit() const override;
    bool LimitFlag() const override;
    // 0.152587890625 / 10^(gain dB / 20); 1.0 when that is not a finite single-precision value.
    float Scale() const override;
    float SampleOffset() const override;
    uint16_t Channel() const override;
    int32_t TRIndex() const override;
    int64_t TimeStamp() const override;
    // 8 MHz stamps times 1.25 rounded to nearest (ties to even); others unchanged.
    int64_t NormalizedTime() const override;
    int32_t SetHeaderSize() const override;
    uint8_t FileKind() const override;
    // Base CreateNew; the file stays open.
    bool CreateNew() override;
    bool WriteFileHeader() override;
    void InitFileHeader() override;
    // True only if the read succeeded, the signature matches and the version is exactly 256; the
    // copy keeps the bytes read even when false.
    bool ReadFileHeader() override;
    bool HeaderValid() const override;
    bool ReadSetHeader(int32_t n) override;
    bool WriteSetHeader(int32_t n) override;
    void SetTRIndex(int32_t index) override;

    std::span<uint8_t> FileHeaderBytes() override { return FFileHeader; }
    std::span<uint8_t> SetHeaderBytes() override { return FSetHeader; }
    void SetSetCount(int32_t count) override;

    // Typed setters for writers. File header:
    void SetVersion(uint16_t version);
    void SetExtraAreaSize(uint16_t size);
    void SetSamplesPerSet(int32_t samples);
    void SetSampleRate(int32_t rate);
    void SetTimeBase(int32_t rate);
    void SetPageSize(int32_t bytes);
    void SetMaxSetCount(int32_t count); // the second count at offset 368
    uint16_t ExtraAreaSize() const;
    // Set header:
    void SetChannel(uint16_t channel);
    void SetPreTriggerSamples(int32_t samples);
    void SetTimeStamp(int64_t stamp);
    void SetLimitFlag(bool flag);
    void SetLimitCode(uint16_t code);
    void SetGainDB(float gain);
    float GainDB() const;

protected:
    std::unique_ptr<TTRBasicFile> NewSibling(std::shared_ptr<TFileIO> source) const override;
    int64_t SetPosition(int32_t n) const override;

private:
    static float ScaleForGain(double gain);

    std::array<uint8_t, FileHeaderLength> FFileHeader{};
    std::array<uint8_t, SetHeaderLength> FSetHeader{};
    // The last gain Scale() was computed for (its bits) and the result.
    mutable bool FScaleKnown = false;
    mutable uint32_t FScaleGainBits = 0;
    mutable float FScaleValue = 1.0f;
};
