-- OCR.vxr: names the language of a page from the text of a first OCR pass.
--
-- The application calls ocrDetectLang with the page's text and runs the
-- second pass in the language it answers. Each language has a list of short,
-- frequent words (articles, pronouns, conjunctions, prepositions); the lists
-- of close languages (Danish, Norwegian and Swedish; Croatian and Slovenian;
-- Czech and Polish; Estonian and Finnish; Latvian and Lithuanian; the
-- Cyrillic ones) keep only the words that tell them apart. The language with
-- the most words in the text wins when it has enough of them and clearly
-- more than the next; otherwise the answer is "" (unsure).
--
-- The script runs with Lua's string library only.

local LANGUAGES = {
  {"en", "the of and to that it was for with as his they be at this have from by not but which you were are their been has would there will an"},
  {"fr", "le la les de des du un une et est que qui dans pour pas sur au aux ce cette il elle ne sont par avec plus nous vous leur mais ou été ces ses son sa était être"},
  {"de", "der die das und ist nicht ein eine zu den von mit sich des auf für im dem auch es als wird sind oder bei nach aus werden noch wie über einer hat zum zur dass war sie er ich wir"},
  {"it", "il lo gli di del della che è un una per non con sono da al nel alla anche come più ma questo questa ed degli delle dei ha essere stato era nella sul tra"},
  {"pt", "o os as de do da dos das e é um uma que não em no na para com por se mais ao como mas foi são ser pelo pela também sua seu à isso ou quando muito"},
  {"es", "el la los las de del y que en un una es por con para no se al lo como más pero sus su le ya está son también fue muy este esta entre sobre hay"},
  {"sv", "och att är inte ett jag vid från också ska hade mycket där vad till för när"},
  {"da", "af hvad meget nogle havde ud op mod gennem bliver blive efter mig sig dig"},
  {"no", "hva mye noen meg deg seg hadde ble etter opp gjennom blir bli nå"},
  {"pl", "w się nie że jest jak co jego który która które była było są dla oraz przez tylko już można także gdy bardzo"},
  {"ru", "что это как он она они его её был была были быть все всё так уже только если когда который которые ещё нет мы вы мне меня тоже может чтобы этот очень"},
  {"tr", "bir ve bu için ile çok daha olarak gibi ama kadar sonra olan değil yok şey ben sen biz onun bunu olduğu ise veya göre diye ancak arasında"},
  {"bg", "е това които който която което те ще беше бяха със във като тя той тези тази този още както след"},
  {"cs", "že ve pro jako jsou byl jeho které který která také jen už nebo když však jsem bylo jsme při"},
  {"et", "ka kui mis aga nagu ning või siis veel tema nad seda selle kes üle pole juba olid mida ainult"},
  {"hu", "az és hogy nem egy van meg ez csak mint már volt kell még azt vagy ha el fel után szerint között ezt amely lesz sem pedig nagyon minden"},
  {"hr", "u su kao što će bio koji koja koje kada još već ili sa ovaj ova ovo nije kako jer sve ima"},
  {"lv", "un ir uz par ar kas bet tas arī kā bija viņš viņa lai vai tā pie tikai jau nav būt kad šis tiek tika"},
  {"lt", "yra į iš su kaip jis ji jie buvo tai tačiau taip kuris kuri kurie savo dar tik prie apie arba nuo bus labai nes kai jų"},
  {"ro", "și şi în cu pe care că nu din este mai pentru sau fost lui ca sunt dar iar acest această fi până despre după foarte nici doar"},
  {"sl", "kot tudi ki pa bi so smo ste lahko zato vendar sem bil bilo kjer ter med vse tako"},
  {"uk", "і й що це як він вона вони його її був була були бути та але вже тільки якщо коли який які ще ми ви мені також щоб цей дуже"},
  {"sr", "је су што ће био била када који која које од са њих њега међу још већ"},
  {"fi", "että ovat hän mutta kun myös tai kuin jo ole olla tämä joka jotka sekä niin vain mitä sen hänen kanssa ollut voi nyt mukaan siitä koska vielä"},
  {"nl", "de het een van en in is dat op te zijn voor met niet aan er om ook bij wordt worden door naar maar uit nog wat dan kan heeft deze wij zij ze hij"},
}

-- The winner needs at least MIN_HITS of its words in the text and MARGIN
-- times as many as the runner-up.
local MIN_HITS = 3
local MARGIN = 2

local WORDS = {}
for i = 1, #LANGUAGES do
  local set = {}
  for word in string.gmatch(LANGUAGES[i][2], "%S+") do
    set[word] = true
  end
  WORDS[i] = set
end

-- Small letters for ASCII, the Latin-1 capitals (not the multiplication
-- sign) and the Cyrillic capitals, so words that start a sentence count.
local function lower(text)
  text = string.lower(text)
  text = string.gsub(text, "\195([\128-\158])", function(c)
    local b = string.byte(c)
    if b ~= 0x97 then return "\195" .. string.char(b + 32) end
  end)
  text = string.gsub(text, "\208([\128-\143])", function(c) return "\209" .. string.char(string.byte(c) + 16) end)
  text = string.gsub(text, "\208([\144-\159])", function(c) return "\208" .. string.char(string.byte(c) + 32) end)
  text = string.gsub(text, "\208([\160-\175])", function(c) return "\209" .. string.char(string.byte(c) - 32) end)
  return text
end

function ocrDetectLang(text)
  text = lower(text)
  -- Typographic quotes, dashes, guillemets and no-break spaces separate words.
  text = string.gsub(text, "\226\128[\128-\191]", " ")
  text = string.gsub(text, "\194[\128-\191]", " ")
  local counts = {}
  for i = 1, #LANGUAGES do
    counts[i] = 0
  end
  for word in string.gmatch(text, "[%a\128-\255]+") do
    for i = 1, #WORDS do
      if WORDS[i][word] then
        counts[i] = counts[i] + 1
      end
    end
  end
  local best, second = 1, 0
  for i = 2, #counts do
    if counts[i] > counts[best] then
      second = counts[best]
      best = i
    elseif counts[i] > second then
      second = counts[i]
    end
  end
  if counts[best] >= MIN_HITS and counts[best] >= MARGIN * second then
    return LANGUAGES[best][1]
  end
  return ""
end
