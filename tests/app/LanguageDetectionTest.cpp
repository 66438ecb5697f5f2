// Language detection by "OCR.vxr": sample texts of the languages against the
// compiled script of the test bundle, and scripts that fail.

#include "app/output/LanguageDetection.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

// The path is built from ONDREL_BUNDLE on each call, so these tests need the environment of the
// test run and read the script as it lies in the built bundle, not in the source tree.
std::string bundledScript()
{
    return testsupport::fromEnvironment("ONDREL_BUNDLE") + "/Contents/Resources/OCR.vxr";
}

// Both members point at string literals, so rows can be copied freely. The language code serves
// twice, as the expected answer and as the trace of a failing row.
struct Sample {
    const char* language;  // the answer expected
    const char* text;
};

// Everyday sentences as a first OCR pass returns them.
const Sample kSamples[] = {
    {"en", "The committee has decided that the report will be published at the end of the month, and it was "
           "agreed that all of their comments would be added to the text."},
    {"de", "Der Vertrag wird auf unbestimmte Zeit geschlossen. Die Kündigung ist nur zum Ende eines Monats "
           "möglich und muss schriftlich erfolgen, sonst ist sie nicht wirksam."},
    {"fr", "Le conseil a décidé que le rapport sera publié à la fin du mois, et il est convenu que les "
           "remarques des membres seront ajoutées dans une annexe pour les lecteurs."},
    {"it", "Il consiglio ha deciso che la relazione sarà pubblicata alla fine del mese, e che le osservazioni "
           "dei membri non sono state ancora discusse nella riunione."},
    {"es", "El consejo ha decidido que el informe se publicará a finales del mes, y que las observaciones de "
           "los miembros también se incluirán en el anexo para los lectores."},
    {"pt", "O conselho decidiu que o relatório será publicado no final do mês, e que as observações dos "
           "membros também não serão incluídas pelo secretário."},
    {"nl", "De raad heeft besloten dat het verslag aan het einde van de maand wordt gepubliceerd, en dat de "
           "opmerkingen van de leden ook in een bijlage worden opgenomen."},
    {"sv", "Styrelsen har beslutat att rapporten ska publiceras i slutet av månaden, och att ledamöternas "
           "synpunkter också tas med i en bilaga när den är klar."},
    {"da", "Bestyrelsen har besluttet, at rapporten skal offentliggøres ved udgangen af måneden, og at "
           "medlemmernes bemærkninger bliver optaget i et bilag efter mødet, hvad nogle har ønsket meget."},
    {"no", "Styret har bestemt at rapporten skal offentliggjøres ved utgangen av måneden, og at noen av "
           "medlemmenes merknader blir tatt med i et vedlegg etter møtet, slik de hadde bedt om."},
    {"pl", "Rada postanowiła, że sprawozdanie zostanie opublikowane pod koniec miesiąca, a uwagi członków "
           "są także dołączone do załącznika, który jest dla czytelników."},
    {"cs", "Rada rozhodla, že zpráva bude zveřejněna na konci měsíce, a že připomínky členů, které jsou "
           "také důležité, budou přiloženy k příloze pro čtenáře."},
    {"fi", "Hallitus on päättänyt, että raportti julkaistaan kuun lopussa, ja että jäsenten huomautukset "
           "otetaan myös mukaan liitteeseen, kun ne ovat valmiita."},
    {"hu", "A tanács úgy döntött, hogy a jelentés a hónap végén jelenik meg, és a tagok megjegyzéseit is "
           "csatolni kell, mert ez nagyon fontos volt."},
    {"tr", "Kurul, raporun ay sonunda yayımlanmasına karar verdi ve üyelerin görüşleri de ek olarak bu "
           "belgeye eklenecek, çünkü bu konu çok önemli bir şey olarak görüldü."},
    {"ru", "Совет решил, что отчёт будет опубликован в конце месяца, и что замечания членов совета тоже "
           "будут добавлены в приложение, если это возможно."},
    {"uk", "Рада вирішила, що звіт буде опубліковано наприкінці місяця, і що зауваження членів ради також "
           "будуть додані до додатка, якщо це можливо."},
    {"ro", "Consiliul a decis că raportul va fi publicat la sfârșitul lunii, iar observațiile membrilor care "
           "au participat vor fi adăugate în anexă pentru cititori."},
};

}  // namespace

// Each sample has to win against the other languages the same script knows. Close pairs such as
// Danish and Norwegian or Russian and Ukrainian are the ones most easily upset when the script's
// words change.
TEST(LanguageDetection, NamesTheLanguageOfSampleTexts)
{
    const std::string script = bundledScript();
    for (const Sample& sample : kSamples) {
        // The checks are not fatal, so one wrong language does not hide the results of the rows
        // after it.
        SCOPED_TRACE(sample.language);
        EXPECT_EQ(detectLanguage(script, sample.text), sample.language);
    }
}

TEST(LanguageDetection, CapitalsAndTypographicMarksDoNotHideWords)
{
    // Sentence-initial capitals (ASCII, Latin-1, Cyrillic) and words between
    // guillemets, typographic quotes and dashes.
    EXPECT_EQ(detectLanguage(bundledScript(), "DER VERTRAG IST „NICHT“ GÜLTIG — DIE FRIST UND DAS DATUM."), "de");
    // Lowering only ASCII letters would leave the first two words in capitals. The marks touch the
    // words without a space, so splitting at blanks alone would yield "«Как»" with its guillemets.
    EXPECT_EQ(detectLanguage(bundledScript(), "ЧТО ЭТО? «Как» он был."), "ru");
    // "Él" and "ÉSTE" begin with a letter that takes two bytes in UTF-8, so they need more than
    // ASCII lowering too.
    EXPECT_EQ(detectLanguage(bundledScript(), "Él «dice» que ÉSTE es el día, y que la casa es de los amigos."),
              "es");
}

// An empty answer means that no language was found. Callers get the same answer from a script that
// fails, and only the message on stderr tells the two apart.
TEST(LanguageDetection, UnsureAnswersEmpty)
{
    // The last row is a deliberate tie: three English, three German and three French words, so no
    // language leads.
    const char* const texts[] = {
        "",
        "XK-2231 7/7 00:12 QTY 400",
        "the",                                                     // too few words
        "the of and der die das le la les",                       // no clear winner
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(detectLanguage(bundledScript(), text), "");
    }
}

// The text passed in is plainly German, so an empty answer here comes from the script and not from
// an unsure detection.
TEST(LanguageDetection, BrokenScriptsAnswerEmptyWithAMessage)
{
    // Each row gets a file of its own, named after its reason, so no row can load a script left by
    // an earlier one.
    testsupport::TempDir dir;
    struct Row {
        const char* why;
        const char* source;  // null: no file at all
        const char* message;
    };
    // The first three rows fail before any function can be looked up: no file, no valid syntax,
    // and a call of an undefined global while the chunk runs. "x = 1" loads but defines nothing to
    // call. The last two fail only inside the call, one by indexing nil, the other because "os" is
    // absent, and their message starts with the function's name.
    const Row rows[] = {
        {"missing script", nullptr, "there were errors loading "},
        {"syntax error", "function ocrDetectLang(text) return", "there were errors loading "},
        {"error while loading", "error_is_not_here()", "there were errors loading "},
        {"no function", "x = 1", "no function ocrDetectLang"},
        {"function raises", "function ocrDetectLang(text) local t = nil; return t.field end", "ocrDetectLang:"},
        {"only the string library",
         "function ocrDetectLang(text) return os.getenv('HOME') end", "ocrDetectLang:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string path = dir.file(std::string(row.why) + ".lua");
        // A null source leaves the path without a file, which is the case the first row needs.
        if (row.source)
            testsupport::writeFile(path, row.source);
        // GoogleTest allows one stderr capture at a time, so each round must also fetch its
        // capture. The check in between is therefore not fatal: an ASSERT would leave the test
        // with the capture still running.
        testing::internal::CaptureStderr();
        EXPECT_EQ(detectLanguage(path, "Der Vertrag ist nicht gültig und die Frist ist um."), "");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(row.message));
    }
}
