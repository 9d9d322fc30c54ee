// The character-set, screen-mode and bitmap rules of the test dialog.
#include "deviceChoices.h"

#include <QFile>

#include <algorithm>
#include <limits>

#include "displayModels.h"

namespace {

// Items of a comma list; a comma after the last item adds nothing.
QStringList SplitItems(const QString& list) {
  QStringList items = list.split(QLatin1Char(','));
  if (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
  return items;
}

int32_t DigitsOf(const QString& item) {
  int64_t number = 0;
  for (QChar ch : item) {
    if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) continue;
    // More digits than any code page has: keep the largest value instead of overflowing.
    number = std::min<int64_t>(number * 10 + (ch.unicode() - '0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(number);
}

}  // namespace

const std::vector<CharacterSetEntry>& BuiltInCharacterSets() {
  static const std::vector<CharacterSetEntry> table = {
      {437, "US English"},  {858, "850+Euro Sign"}, {1256, "Arabic"},     {852, "Bosnia"},
      {1251, "Bulgaria"},   {852, "Croatian"},      {855, "Cyrillic"},    {1250, "Czech"},
      {1252, "Danish"},     {1252, "Dutch"},        {1257, "Estonian"},   {1252, "Faroese"},
      {1252, "Finnish"},    {1252, "Flemish"},      {863, "Fr Canadian"}, {1252, "French"},
      {1252, "German"},     {737, "Greek"},         {1253, "Greek"},      {1255, "Hebrew"},
      {852, "Hungarian"},   {1252, "Icelandic"},    {1252, "Indonesian"}, {1252, "Int'l English"},
      {1252, "Irish"},      {1252, "Italian"},      {932, "Japanese"},    {949, "Korean"},
      {1257, "Latvian"},    {1257, "Lithuanian"},   {865, "Nordic"},      {1252, "Norwegian"},
      {1256, "Persian"},    {852, "Polish"},        {1252, "Portuguese"}, {852, "Romanian"},
      {866, "Russian"},     {936, "Simplified Chinese"}, {852, "Slovak"}, {852, "Slovene"},
      {1252, "Spanish"},    {1252, "Swedish"},      {874, "Thai"},        {950, "Traditional Chinese"},
      {857, "Turkish"},     {1251, "Ukraine"},      {1258, "Vietnamese"}, {997, "Unicode"},
  };
  return table;
}

bool UsesBuiltInTable(const QString& descriptionTail, const QString& deviceName, int32_t firmware) {
  return (descriptionTail == kBuiltInTableTail && firmware > kBuiltInTableFirmware) ||
         (deviceName == kBuiltInTableDevice && firmware > kBuiltInTableDeviceFirmware);
}

bool OffersScreenModes(const QString& deviceName, const QString& descriptionTail) {
  const auto offers = [](const QString& model) {
    const models::DisplayModel* row = models::FindDisplayModel(model.toStdString());
    return row && row->offersScreenModes;
  };
  return offers(deviceName) || offers(descriptionTail.left(kDescriptionModelLength));
}

std::vector<CharacterSetEntry> ParseCharacterSetList(const QString& list) {
  std::vector<CharacterSetEntry> entries;
  for (const QString& item : SplitItems(list)) {
    if (static_cast<int>(entries.size()) == kMaxCharacterSets) break;
    const int32_t codePage = DigitsOf(item);
    if (codePage == 0) break;
    entries.push_back({codePage, item});
  }
  if (entries.size() > 1 && !entries.front().text.isEmpty()) {
    // Code-unit order, a text that begins another first; equal texts keep their order.
    std::stable_sort(entries.begin() + 1, entries.end(),
                     [](const CharacterSetEntry& a, const CharacterSetEntry& b) {
                       return QString::compare(a.text, b.text, Qt::CaseSensitive) < 0;
                     });
  }
  return entries;
}

QString CharacterSetCaption(const CharacterSetEntry& entry) {
  if (entry.codePage == 932 && entry.text == QLatin1String("Japanese"))
    return entry.text + QStringLiteral(" [Shift-JIS]");
  return QStringLiteral("%1 [CP-%2]").arg(entry.text).arg(entry.codePage);
}

QStringList SplitScreenModes(const QString& list) { return SplitItems(list).mid(0, kMaxScreenModes); }

BitmapHeader ReadBitmapHeader(const QString& path) {
  BitmapHeader header;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return header;
  header.readable = true;
  const QByteArray head = file.read(kBitmapHeadBytes);
  constexpr int kWidthOffset = 18;     // width field of the information header
  constexpr int kBitCountOffset = 28;  // its bits-per-pixel field
  if (head.size() >= kWidthOffset + 4) {
    for (int i = 3; i >= 0; --i) header.width = (header.width << 8) | static_cast<uint8_t>(head[kWidthOffset + i]);
  }
  if (head.size() > kBitCountOffset) header.bitCount = static_cast<uint8_t>(head[kBitCountOffset]);
  return header;
}
