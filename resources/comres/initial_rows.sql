-- The rows of the common-resource database. Runs after comres.sql, with the triggers in
-- place; the UI texts come from resources/uitexts/catalogue.tsv, which the template
-- generator hands in as temp.tl_catalogue, and the pinyin initials from Debian's
-- unicode-data (Unihan) as temp.tl_init3500.

-- Settings. Negative ids are system rows (never tracked). "USR.CurTrans" is rewritten
-- when the program writes the file out. The web-search services are one per line (CR LF),
-- a host followed by its search path and query, "%s" standing for the text.
INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE)
VALUES (-23, 'SV.ComRes', '20220707'),
       (-22, 'SV.KBT', '20220202'),
       (-21, 'SV.NBT', '20220202'),
       (-20, 'SYS.RelAltVer', '1020'),
       (-19, 'SYS.RelPkgID', NULL),
       (-8, 'SYS.SearchSvc',
        'www.baidu.com/s?wd=%s' || char(13, 10) || 'www.bing.com/search?q=%s' || char(13, 10) ||
        'www.google.com/search?q=%s' || char(13, 10) || 'www.sogou.com/web?query=%s'),
       (-7, 'SYS.DBSV', '20220707'),
       (-4, 'SYS.Enc', '61166'),
       (-3, 'SYS.TB_TODEL',
        'CREATE TABLE TB_TODEL (FN_TDID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, ' ||
        'FC_TABNAME TEXT_SN(32), FN_ROWID INTEGER, FN_OLDAV INTEGER, FN_NEWAV INTEGER, FN_TAG INTEGER)'),
       (1, 'USR.CurTrans', '1033');

-- The database's own summary row, with fixed GUIDs: every installation has the same file.
INSERT INTO TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FN_VERSION, FG_VERGUID, FG_AUTHGUID,
                       FC_AUTHOR, FB_READONLY, FN_ESTHRESHOD)
VALUES (1, '{6B1F3D2A-7C44-4E0B-9A51-3E8D2C7F0B19}', 9, 'Common Resource', 1022,
        '{A93E5C71-2F08-4D6A-B1C4-58E7D0F2A364}', '{0E7B9A12-C5D3-4F61-8E2A-97B4C1D6F580}', 'Zorvik', 0,
        131072);

-- The languages: id, native name, English name, Windows character set. TB_TRANSLATION has
-- no insert trigger, yet a row without a version is never tracked on update: draw each
-- row's version from the log by hand.
INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK)
SELECT 'TB_TRANSLATION.' || column1, 'I'
  FROM (VALUES (1025), (1028), (1031), (1033), (1036), (1041), (1049), (1055), (2052), (2067), (2070),
               (3082));
INSERT INTO TB_TRANSLATION (FN_LCID, FC_LANGNAME, FC_ENLANGNAME, FN_CHARSET, FN_ALTVER)
SELECT l.column1, l.column2, l.column3, l.column4,
       (SELECT a.FN_ALTVER FROM TB_ALTVER a WHERE a.FC_OWNER = 'TB_TRANSLATION.' || l.column1)
  FROM (VALUES (1025, 'العربية', 'Arabic', 178),
               (1028, '中文(繁體)', 'Chinese (Traditional)', 136),
               (1031, 'Deutsch', 'German', 0),
               (1033, 'English', 'English', 0),
               (1036, 'Français', 'French', 0),
               (1041, '日本語', 'Japanese', 128),
               (1049, 'Русский', 'Russian', 204),
               (1055, 'Türkçe', 'Turkish', 162),
               (2052, '中文(简体)', 'Chinese (Simplified)', 134),
               (2067, 'Nederlands', 'Dutch', 0),
               (2070, 'Português', 'Portuguese', 0),
               (3082, 'Español', 'Spanish', 0)) l;

-- The UI texts: the catalogue's id, the first unit that shows the text with "_" and the
-- text's name, and the English text, which is also the text of language 1033.
INSERT INTO TB_TEXTMETA (FN_TMID, FC_FULLNAME, FC_ENTEXT)
SELECT id, substr(units, 1, instr(units || ',', ',') - 1) || '_' || name, text
  FROM temp.tl_catalogue
 ORDER BY id;
INSERT INTO TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT)
SELECT 1033, id, text
  FROM temp.tl_catalogue
 ORDER BY id;

INSERT INTO TB_INIT3500 (FN_CHARCODE, FN_INITIAL)
SELECT code, initial
  FROM temp.tl_init3500
 ORDER BY code;

-- The change log of the rows above is not kept. The sequences start at fixed values;
-- texts added by the translation tool get ids above those of the string table.
DELETE FROM TB_ALTVER;
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence (name, seq)
VALUES ('TB_ALTVER', 10000), ('TB_SYSCONF', 52), ('TB_BLOB', 5), ('TB_TEXTMETA', 65535),
       ('TB_TEXTREPO', (SELECT ifnull(max(FN_TEXTID), 0) FROM TB_TEXTREPO)), ('TB_DBSMRY', 1),
       ('TB_GARBAGE', 0), ('TB_TEMP', 0);
