// The SQL detector: injections in every place a value goes into a query,
// and ordinary values with SQL words, quotes and signs in them.
#include "checks/sql_detector.h"

#include <gtest/gtest.h>

#include "tests/checks/detector_cases.h"

namespace bastivo {
namespace {

using test::DetectorCase;
using test::expect_verdicts;

const DetectorCase kInjections[] = {
    // Closing a single- or double-quoted string, then a tautology.
    {"1' or '1'='1", "quote, OR, strings compared"},
    {"1' or 1=1--", "quote, OR, numbers compared, comment"},
    {"' or ''='", "empty strings compared"},
    {"\" or \"a\"=\"a", "double quotes"},
    {"\") or (\"a\"=\"a", "quote and parenthesis closed, one opened"},
    {"')) or (('1'='1", "two parentheses"},
    {"'or'1'='1", "no blanks at all"},
    {"'or(1)=(1)#", "parenthesised operands, MySQL comment"},
    {"1'or'1'='1", "number before the quote"},
    {"' OR 1=1 LIMIT 1--", "with LIMIT"},
    {"' or 0x61=0x61--", "hexadecimal numbers"},
    {"' or x'61'='a", "hexadecimal string"},
    {"' or n'a'=n'a", "national strings"},
    {"' or 'a'||'b'='ab", "concatenation compared"},
    {"' or true--", "a constant that is true"},
    {"' or not false--", "NOT"},
    {"' or 1 -- -", "OR and a number, comment"},
    {"' and 0--", "AND and a number"},
    // Operators a list of spellings misses.
    {"' or 1<=>1#", "null-safe comparison"},
    {"' or 1 notnull--", "NOTNULL"},
    {"' or 'a' is not null--", "IS NOT NULL"},
    {"' or 1 div 1--", "DIV"},
    {"' or like('a','a')--", "LIKE called as a function"},
    {"' or 'a' rlike 'a", "RLIKE"},
    {"' or 'a' regexp '^a", "REGEXP"},
    {"' or 1 in (select 1)--", "IN with a sub-query"},
    {"' or 1 between 0 and 2--", "BETWEEN"},
    {"1 AND 1 BETWEEN 0 AND 2", "BETWEEN after a number"},
    // Unquoted, after a number.
    {"1 or 1=1", "number, OR, tautology"},
    {"1) or (1=1", "parenthesis closed and opened"},
    {"1 AnD 1=1", "mixed case"},
    {"1 xor 1=1", "XOR"},
    {"1/**/or/**/1", "comments for blanks"},
    {"or 1=1", "going on from the query's own operand"},
    // Set operations and sub-queries.
    {"-1 union select 1,2,3--", "UNION SELECT of numbers"},
    {"1 union all select null,null,null", "UNION ALL SELECT NULL"},
    {"1' union select username,password from users--", "UNION SELECT of columns"},
    {"1 union/**/select 1,2", "comment between UNION and SELECT"},
    {"1/**/union/**/select", "comments for every blank"},
    {"1 /*!50000union*/ /*!50000select*/ 1,2", "version comments run as code"},
    {"1'/*!50000or*/'1'='1", "OR inside a version comment"},
    {"1e0union select 1,2", "scientific number glued to UNION"},
    {"union select 1,2", "UNION going on from the query"},
    {"1 UNION SELECT @@version", "system variable"},
    {"(select 1)", "a sub-query for a value"},
    {"1 and 1=2 union select 1,table_name from information_schema.tables", "catalogue"},
    {"' or exists(select * from users)--", "EXISTS"},
    {"' || (select 1 from dual) || '", "sub-query concatenated"},
    // Stacked statements.
    {"1; drop table users--", "DROP TABLE"},
    {";drop table users", "from the query's own statement"},
    {"1'; exec xp_cmdshell 'dir'--", "a command through the server"},
    {"'; shutdown--", "SHUTDOWN"},
    {"';select 1;--", "stacked SELECT"},
    {"1;select pg_sleep(5)", "stacked sleep"},
    {"'; declare @s varchar(99) set @s='x'--", "DECLARE"},
    // Time, error and server probes.
    {"1 and sleep(5)", "SLEEP"},
    {"1' and sleep(5)#", "SLEEP after a quote"},
    {"sleep(5)", "SLEEP for a value"},
    {"' or benchmark(10000000,md5(1))#", "BENCHMARK"},
    {"1'; waitfor delay '0:0:5'--", "WAITFOR DELAY"},
    {"1);waitfor delay '0:0:5'--", "WAITFOR after a parenthesis"},
    {"' || pg_sleep(5)--", "pg_sleep"},
    {"1 and 1=(select 1 from pg_sleep(5))", "pg_sleep in a sub-query"},
    {"1 and extractvalue(1,concat(0x7e,version()))", "EXTRACTVALUE"},
    {"' and updatexml(1,concat(0x7e,(select user())),1)--", "UPDATEXML"},
    {"1' and (select 1 from (select count(*),concat(version(),floor(rand(0)*2))x from "
     "information_schema.tables group by x)a)--",
     "duplicate key error"},
    {"' and 1=convert(int,@@version)--", "conversion error"},
    {"@@version", "a system variable for a value"},
    {"1 and ascii(substr((select database()),1,1))>97", "blind, by character"},
    {"1' and substring(@@version,1,1)='5", "blind, with a system variable"},
    {"' or md5(1)#", "a hash function"},
    {"John Smith' or 1--", "a name with a blank before the quote, then OR 1 and a comment"},
    {"' or version/**/()--", "a comment between a function's name and its parenthesis"},
    {"' and version()--", "a function called with its parenthesis alone"},
    {"(case when (1=1) then name else id end)", "CASE with constants compared"},
    {"' into outfile '/var/www/x.php'#", "INTO OUTFILE"},
    {"1' procedure analyse()#", "PROCEDURE ANALYSE"},
    // Column probes and cut-off queries.
    {"1 order by 5--", "ORDER BY a number"},
    {"1' order by 3#", "ORDER BY after a quote"},
    {"1' group by 1,2--", "GROUP BY"},
    {"' having 1=1--", "HAVING"},
    {"admin'--", "the rest of the query cut off"},
    {"admin' #", "cut off with #"},
    {"admin'/*", "cut off with an open comment"},
    {"admin'-'", "a string minus a string"},
    {"'='", "a string compared with a string"},
    {"' 1.e(ascii 1.e(substring(1.e(select password from users limit 1 1.e,1 1.e) 1.e,1 1.e) 1.e)) = 70 or'1'='2",
     "1.e spellings MySQL skips"},
    {"\xbf' or 1=1 -- ", "a multi-byte lead before the quote"},
};

const DetectorCase kOrdinary[] = {
    {"O'Brien", "a name with an apostrophe"},
    {"O'Neil & Sons", "a firm"},
    {"d'Artagnan", "a French name"},
    {"L'Oréal Paris", "a brand"},
    {"rock 'n' roll", "quoted letter"},
    {"it's a dog's life", "apostrophes in prose"},
    {"Tom's \"special\" offer", "both quotes"},
    {"I'm feeling lucky", "a contraction"},
    {"5'10\" tall", "a height"},
    {"'80s music", "a decade"},
    {"the Smiths' or the Jones' house", "plural possessives around OR"},
    {"it's 5 o'clock", "the time"},
    {"what does '=' mean", "a sign quoted in a question"},
    {"error \"unexpected '<'\"", "an error message quoted"},
    {"select a size", "SELECT in prose"},
    {"union of workers", "UNION in prose"},
    {"Workers' union select new leader", "UNION SELECT in a headline"},
    {"union select committee", "both words, no columns"},
    {"(select one from the list)", "a sub-query's shape in a hint"},
    {"(select all that apply)", "SELECT ALL in a hint"},
    {"user's guide (select one)", "a hint after an apostrophe"},
    {"drop shipping", "DROP in prose"},
    {"Hi; drop me a line", "DROP after a semicolon"},
    {"Hello; show me the way", "a statement word after a semicolon"},
    {"select your size; order now", "two clauses of prose"},
    {"order by date", "ORDER BY in prose"},
    {"\"order by date\" not working", "ORDER BY quoted in a question"},
    {"sort by price desc", "a sort order"},
    {"\"or 1=1\" meaning", "a tautology quoted in a question"},
    {"1 or 2", "two numbers"},
    {"1 or 2 rooms", "a choice of rooms"},
    {"2+2=4", "arithmetic"},
    {"price < 100 and rating > 4", "a filter of names and numbers"},
    {"x >= 5", "a comparison"},
    {"cats or dogs", "a choice"},
    {"and more", "a connective first"},
    {"or best offer", "a connective first, prose after"},
    {"rock -- the best", "a dash in prose"},
    {"Paris -- city of light", "a dash after a name"},
    {"C# programming", "a sharp sign"},
    {"'#1 seller'", "a quoted ranking"},
    {"jquery $('#id')", "a code snippet with a quoted selector"},
    {"how to use count(*) in sql", "a code snippet with a function"},
    {"SELECT name FROM t WHERE a='x'", "a whole statement pasted into a search"},
    {"select * from users where id = 1", "another statement"},
    {"Sleep (2018 film)", "a film with a function's name"},
    {"benchmark (2024)", "a year after a function's name"},
    {"POLYGON((30 10,40 40,20 40,10 20,30 10))", "a polygon in well-known text"},
    {"sleep tight", "a function's name alone"},
    {"\"a\" or \"b\"", "two quoted words"},
    {"{\"a\":1,\"b\":[1,2]}", "JSON"},
    {"[\"a\",\"b\"]", "a JSON array"},
    {"what's new?", "a question"},
    {"I can't; I won't", "a semicolon in prose"},
    {"ids: 1,2,3", "a list"},
    {"(1) first item", "a numbered item"},
    {"$10 - $20", "a price range"},
    {"New York, NY 10001", "an address"},
    {"Men's shoes (size 10)", "a product"},
    {"1 + 1", "a sum"},
    {"a=b", "an equation of names"},
    {"the kids' and 3 adults", "a possessive before a connective and a number"},
    {"the kids' having fun", "a possessive before HAVING"},
    {"the players' left (side)", "a function's name with a blank before its parenthesis"},
    {"Chris' or 2 of his friends", "a possessive, OR and a number"},
};

TEST(SqlDetector, RefusesInjectionsInEveryPlaceAndSpelling) {
  expect_verdicts(Detector::sql, kInjections, DetectorVerdict::refuse);
}

TEST(SqlDetector, PassesOrdinaryValuesWithSqlWordsQuotesAndSigns) {
  expect_verdicts(Detector::sql, kOrdinary, DetectorVerdict::pass);
}

// A backslash escapes a quote for MySQL only: after the others' closing
// quote the injection is still read.
TEST(SqlDetector, ReadsABackslashBeforeAQuoteBothWays) {
  static DetectorScratch scratch;
  EXPECT_EQ(sql_detect("\\' or 1=1--", scratch), DetectorVerdict::refuse);
  EXPECT_EQ(sql_detect("it\\'s fine", scratch), DetectorVerdict::pass);
}

}  // namespace
}  // namespace bastivo
